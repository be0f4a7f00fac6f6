// A stand-in for the user at the panels and alerts, answering from a script:
// the application tests drive the controller with it, and so does the
// screenshot tour. Panels are answered from queues (an empty queue cancels);
// alerts and questions are recorded and answered at once; sheets stay pending
// until dismissed, as a user would answer them later.
#pragma once

#include <QList>
#include <QPixmap>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <utility>

#include "app/UiServices.h"

namespace belvix::app {

struct AlertRecord {
    QString title;
    QString text;
    AlertButtons buttons;
};

struct ConfirmRecord {
    QString title;
    QString text;
    QString destructive;
    QString keep;
};

struct SheetRecord {
    QString message;
    QString informative;
    QString button;
    bool hasIcon = false;
    std::function<void()> dismiss;
};

class ScriptedUi : public UiServices {
public:
    using PanelAnswer = std::pair<int, QString>;  // response code and path
    std::deque<PanelAnswer> openAnswers;
    std::deque<PanelAnswer> saveAnswers;
    std::deque<QMessageBox::ButtonRole> alertAnswers;  // per alert; the first button's role when empty
    std::deque<bool> confirmAnswers;                   // per question; false (keep) when empty
    QList<ConfirmRecord> confirmations;
    QList<OpenPanelRequest> openRequests;
    QList<SavePanelRequest> saveRequests;
    QList<AlertRecord> alerts;
    QList<SheetRecord> sheets;  // pending ones
    QStringList openedFiles;
    bool canOpenFiles = true;  // false: no program opens them (openFile fails)
    QStringList launched;
    bool connected = true;
    int terminations = 0;

    void beginOpenPanel(QWidget* window, const OpenPanelRequest& request, PanelCompletion done) override;
    void beginSavePanel(QWidget* window, const SavePanelRequest& request, PanelCompletion done) override;
    QMessageBox::ButtonRole runAlert(const QString& title, const QString& text,
                                     const AlertButtons& buttons = kOkButton) override;
    void beginSheetAlert(QWidget* window, const QString& message, const QString& informative, const QString& button,
                         const QPixmap& icon, std::function<void()> dismissed) override;
    bool confirm(QWidget* window, const QString& title, const QString& text, const QString& destructive,
                 const QString& keep) override;
    bool openFile(const QString& path) override;
    bool launchApplication(const QString& path) override;
    bool isConnectedToInternet() override { return connected; }
    void terminate() override { ++terminations; }

    // Dismisses the oldest pending sheet; false when there is none.
    bool dismissSheet();
};

}  // namespace belvix::app
