/*
 * Panels, alerts and questions are recorded before their answer is looked up, so what was asked
 * can be read even when nothing was scripted. A panel's completion runs inside the begin call
 * itself, so its answer must be queued beforehand. Only sheets keep their callback for later.
 */
#include "app/ScriptedUi.h"

namespace belvix::app {

namespace {

ScriptedUi::PanelAnswer take(std::deque<ScriptedUi::PanelAnswer>& answers) {
    if (answers.empty()) return {kPanelCancel, QString()};
    ScriptedUi::PanelAnswer answer = answers.front();
    answers.pop_front();
    return answer;
}

}  // namespace

void ScriptedUi::beginOpenPanel(QWidget*, const OpenPanelRequest& request, PanelCompletion done) {
    openRequests << request;
    // The answer leaves the queue before the completion runs, so a completion that opens a second
    // panel gets the second answer, not the first again.
    const PanelAnswer answer = take(openAnswers);
    done(answer.first, answer.second);
}

void ScriptedUi::beginSavePanel(QWidget*, const SavePanelRequest& request, PanelCompletion done) {
    saveRequests << request;
    const PanelAnswer answer = take(saveAnswers);
    done(answer.first, answer.second);
}

QMessageBox::ButtonRole ScriptedUi::runAlert(const QString& title, const QString& text, const AlertButtons& buttons) {
    alerts << AlertRecord{title, text, buttons};
    // An alert without buttons has no front() to read, hence the fixed role.
    if (alertAnswers.empty()) return buttons.isEmpty() ? QMessageBox::RejectRole : buttons.front().role;
    const QMessageBox::ButtonRole answer = alertAnswers.front();
    alertAnswers.pop_front();
    return answer;
}

void ScriptedUi::beginSheetAlert(QWidget*, const QString& message, const QString& informative, const QString& button,
                                 const QPixmap& icon, std::function<void()> dismissed) {
    sheets << SheetRecord{message, informative, button, !icon.isNull(), std::move(dismissed)};
}

bool ScriptedUi::confirm(QWidget*, const QString& title, const QString& text, const QString& destructive,
                         const QString& keep) {
    confirmations << ConfirmRecord{title, text, destructive, keep};
    if (confirmAnswers.empty()) return false;
    const bool answer = confirmAnswers.front();
    confirmAnswers.pop_front();
    return answer;
}

bool ScriptedUi::openFile(const QString& path) {
    // A refused path is not recorded.
    if (!canOpenFiles) return false;
    openedFiles << path;
    return true;
}

bool ScriptedUi::launchApplication(const QString& path) {
    launched << path;
    return true;
}

bool ScriptedUi::dismissSheet() {
    if (sheets.isEmpty()) return false;
    // Taken off the list first, so the callback may put up another sheet without disturbing this
    // one.
    SheetRecord sheet = sheets.takeFirst();
    sheet.dismiss();
    return true;
}

}  // namespace belvix::app
