#pragma once

// The vocabulary of the system's dialogs: modal results, dialog types, button sets and the
// message box's flags.

#include <initializer_list>

// The result a modal window ends with. The values are the platform's classic ones, which the
// callers compare against (6 yes, 14 yes to all ...).
using TModalResult = int;

inline constexpr TModalResult mrNone = 0;
inline constexpr TModalResult mrOk = 1;
inline constexpr TModalResult mrCancel = 2;
inline constexpr TModalResult mrAbort = 3;
inline constexpr TModalResult mrRetry = 4;
inline constexpr TModalResult mrIgnore = 5;
inline constexpr TModalResult mrYes = 6;
inline constexpr TModalResult mrNo = 7;
inline constexpr TModalResult mrClose = 8;
inline constexpr TModalResult mrHelp = 9;
inline constexpr TModalResult mrTryAgain = 10;
inline constexpr TModalResult mrContinue = 11;
inline constexpr TModalResult mrAll = 12;
inline constexpr TModalResult mrNoToAll = 13;
inline constexpr TModalResult mrYesToAll = 14;

// Chooses the icon, the sound and, for errors, the layout of a message dialog.
enum TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };

// The buttons of a message dialog, in the order in which they are laid out.
enum TMsgDlgBtn {
    mbYes,
    mbNo,
    mbOK,
    mbCancel,
    mbAbort,
    mbRetry,
    mbIgnore,
    mbAll,
    mbNoToAll,
    mbYesToAll,
    mbHelp,
    mbClose
};

inline constexpr TMsgDlgBtn MsgDlgBtnFirst = mbYes;
inline constexpr TMsgDlgBtn MsgDlgBtnLast = mbClose;

// A set of TMsgDlgBtn: TMsgDlgButtons{mbYes, mbNo}. Iterate in member order from MsgDlgBtnFirst
// to MsgDlgBtnLast with Contains.
class TMsgDlgButtons
{
public:
    constexpr TMsgDlgButtons() noexcept = default;
    constexpr TMsgDlgButtons(std::initializer_list<TMsgDlgBtn> AButtons) noexcept
    {
        for (TMsgDlgBtn button : AButtons)
            Include(button);
    }

    constexpr bool Contains(TMsgDlgBtn AButton) const noexcept
    {
        return (FBits & Bit(AButton)) != 0;
    }
    constexpr bool IsEmpty() const noexcept { return FBits == 0; }
    constexpr void Include(TMsgDlgBtn AButton) noexcept { FBits |= Bit(AButton); }
    constexpr void Exclude(TMsgDlgBtn AButton) noexcept { FBits &= ~Bit(AButton); }

    friend constexpr bool operator==(TMsgDlgButtons, TMsgDlgButtons) noexcept = default;

private:
    static constexpr unsigned Bit(TMsgDlgBtn AButton) noexcept
    {
        return 1u << static_cast<unsigned>(AButton);
    }

    unsigned FBits = 0;
};

// Icons of a message box; the box always has the one button "OK".
enum TMessageBoxFlags : unsigned {
    MB_OK = 0x00,
    MB_ICONERROR = 0x10,
    MB_ICONINFORMATION = 0x40,
};

// Identifier of the pressed button of a message box.
constexpr int IDOK = 1;
