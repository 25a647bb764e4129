#pragma once

// TNErrorDlg: the errors of one operation, one message or the server's whole error list, in a
// tree with an icon per entry (error, or a case that may be ignored). An error that may be
// ignored asks "Игнорировать?" with "Да" (mrYes), "Да для всех" (mrYesToAll, when the error
// names conditions to ignore) and "Нет" (mrCancel); any other error offers "OK" (mrCancel). The
// details button unfolds tab pages with the alternative message and, for developers, the raw
// server answer; each of the two states comes back at the height the user left it in.
//
// Keys: Ctrl+C puts the messages and the alternative message on the clipboard; Ctrl+A in a memo
// selects its whole text; Esc and the close box end the dialog with mrCancel.
//
// Main thread only. Nothing here raises: an answer that is not XML is shown as plain text.

#include "runtime/DialogTypes.h"

#include <QDialog>
#include <QString>

class ENError;
class INServerError;
class QFrame;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QTreeWidget;
class TXMLNode;

class TNErrorDlg : public QDialog
{
    Q_OBJECT

public:
    // The controls carry the object names of the form: "panTitle", "imgIcon", "panTitleMsg",
    // "pgsData" with the pages "tabError", "tabDetails", "tabResponse", "trvData", "edtAltMsg",
    // "edtResponse", "panButons", "btnDetails", "btnYes", "btnYesToAll", "btnCancel".
    // A third of the screen wide and high, centred, at least 400 by 240.
    explicit TNErrorDlg(QWidget* AOwner = nullptr);
    ~TNErrorDlg() override;

    // Fills the dialog: title, icon and buttons for ACanIgnore and ACanIgnoreAll; the tree from
    // the "ERROR-LIST" element of AResponseData (any letter case) when it is an XML document
    // with one, else the one node AMessage; the server-answer page with the document's XML (or
    // AResponseData as it came); the details page with AExInfo. Starts with the details folded.
    void Init(const QString& AResponseData, const QString& AMessage, const QString& AExInfo,
              bool ACanIgnore, bool ACanIgnoreAll);

    // Shows E's answer, message and alternative message in a modal dialog; ignore-all is offered
    // when E's ignore list has an entry. Returns mrYes, mrYesToAll or mrCancel.
    static TModalResult ShowDlg(const ENError& E, bool ACanIgnore);
    // The same for an answer, message and alternative message as given, with ignore and
    // ignore-all offered as asked.
    static TModalResult ShowDlg(const QString& AResponseData, const QString& AMessage,
                                const QString& AExInfo, bool ACanIgnore, bool ACanIgnoreAll);
    // The same for a server error object: its error data, message and alternative message; ignore
    // is offered when it is ignorable, ignore-all when it has ignorable cases.
    static TModalResult ShowDlg(const INServerError& AError);

    // Adds a top-level node: the text over several lines, the icon of bit 0 of AFlags.
    void AddMessageNode(const QString& AText, int AFlags);
    // One node per element child of AList, in document order, whatever its name: the CDATA text
    // of its "MESSAGE" child (empty without one), the icon of its attribute "flags" (0 when
    // missing or not a number).
    void LoadErrorList(const TXMLNode& AList);

    bool CanIgnore() const noexcept { return FCanIgnore; }
    // True while the details (the tab pages) are unfolded.
    bool DetailsShown() const;

protected:
    void showEvent(QShowEvent* AEvent) override;
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

public Q_SLOTS:
    void reject() override;

private:
    void InitTitle();
    void InitButtons(bool ACanIgnoreAll);
    void HideDetails();
    void ShowDetails();
    void ApplyHeight(bool AState);
    void FitHeight();
    QString GetMessagesText() const;
    void btnDetailsClick();
    void actCopyInfoExecute();
    void RelayoutTree();

    bool FCanIgnore = false;
    // The height last used with the details hidden [0] and shown [1]; 0 keeps the height.
    int FDetails_H[2] = {0, 0};
    bool FRelayingOut = false;

    QWidget* panTitle = nullptr;
    QLabel* imgIcon = nullptr;
    QLabel* panTitleMsg = nullptr;
    QTabWidget* pgsData = nullptr;
    QWidget* tabError = nullptr;
    QWidget* tabDetails = nullptr;
    QWidget* tabResponse = nullptr;
    QTreeWidget* trvData = nullptr;
    QPlainTextEdit* edtAltMsg = nullptr;
    QPlainTextEdit* edtResponse = nullptr;
    QWidget* panButons = nullptr;
    QPushButton* btnDetails = nullptr;
    QPushButton* btnYes = nullptr;
    QPushButton* btnYesToAll = nullptr;
    QPushButton* btnCancel = nullptr;
};
