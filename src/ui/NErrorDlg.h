#pragma once

// TNErrorDlg: the errors of one operation in a tree, with "Игнорировать?" buttons for an error
// that may be ignored: "Да" (mrYes), "Да для всех" (mrYesToAll) and "Нет" (mrCancel); otherwise
// "OK" (mrCancel). Details fold out with the alternative message and the raw server answer.
// Esc, the close box: mrCancel. Main thread only; raises nothing (non-XML answers show as text).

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
    // Object names are the member names.
    explicit TNErrorDlg(QWidget* AOwner = nullptr);
    ~TNErrorDlg() override;

    // Fills the dialog; the tree from AResponseData's "ERROR-LIST" when it has one, else the
    // single AMessage. Details start folded.
    void Init(const QString& AResponseData, const QString& AMessage, const QString& AExInfo,
              bool ACanIgnore, bool ACanIgnoreAll);

    // Modal; returns mrYes, mrYesToAll or mrCancel. Ignore-all is offered when E's ignore list
    // has an entry.
    static TModalResult ShowDlg(const ENError& E, bool ACanIgnore);
    static TModalResult ShowDlg(const QString& AResponseData, const QString& AMessage,
                                const QString& AExInfo, bool ACanIgnore, bool ACanIgnoreAll);
    static TModalResult ShowDlg(const INServerError& AError);

    // Adds a top-level node: the text over several lines, the icon of bit 0 of AFlags.
    void AddMessageNode(const QString& AText, int AFlags);
    // A node per element child of AList: its "MESSAGE" CDATA, the icon of its "flags".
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
