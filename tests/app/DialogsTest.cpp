// The real Qt panels and alerts behind the controller: window-modal panels
// and sheets shown with open() and answered later, application-modal alerts
// that wait for their answer.
#include <QApplication>
#include <QDialogButtonBox>
#include <QLayout>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include "app/ApplicationMain.h"
#include "TestMain.h"
#include "TestSupport.h"

using namespace belvix::app;
using namespace belvix::app::test;

namespace {

// The controller with the Qt dialogs (no scripted answerer).
struct RealDialogsApp {
    // Declared before the layout because members are built in this order and loadMainWindow()
    // needs the controller to exist.
    std::unique_ptr<TarvikRepairPSD_AppDelegate> controller = std::make_unique<TarvikRepairPSD_AppDelegate>();
    WindowLayout layout = loadMainWindow(*controller);
    RealDialogsApp() { layout.window->show(); }
    // Left alone, members go in reverse order and the window would be destroyed before the
    // controller. Resetting both by hand turns that round.
    ~RealDialogsApp() {
        controller.reset();
        layout.window.reset();
    }
};

// Compares the exact text and gives null when nothing matches or the match is not a QPushButton,
// so callers check the result before they click.
QPushButton* buttonTitled(QMessageBox* box, const QString& title) {
    for (QAbstractButton* b : box->buttons())
        if (b->text() == title) return qobject_cast<QPushButton*>(b);
    return nullptr;
}

}  // namespace

class DialogsTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        // Points QStandardPaths at separate test locations, so the user's own settings and data
        // stay out of the run.
        QStandardPaths::setTestModeEnabled(true);
        // The tests drive the panels as Qt widgets, through activeModalWidget(), nameFilters() and
        // selectFile(). A dialog drawn by the platform could not be found and answered that way.
        QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
        loadApplicationResources();
    }

    void openPanelIsASheetAndSetsTheChoice() {
        QTemporaryDir dir;
        const QString path = dir.filePath("photo.psd");
        QVERIFY(QFile::copy(QStringLiteral(BELVIX_SAMPLES_DIR "/damaged-sample.psd"), path));
        RealDialogsApp app;
        // The call returns with the panel still open, so the test then plays the user: it looks up
        // the active modal widget and answers it further down.
        app.controller->selectCorruptFile(nullptr);
        auto* panel = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        QVERIFY(panel);
        QCOMPARE(panel->windowModality(), Qt::WindowModal);
        QCOMPARE(panel->parentWidget(), app.layout.window.get());
        QCOMPARE(QDir(panel->directory()).absolutePath(), QDir::homePath());
        QVERIFY(panel->nameFilters().join(' ').contains("*.psd"));
        QVERIFY(panel->nameFilters().join(' ').contains("*.pdd"));
        QVERIFY(panel->nameFilters().contains(QStringLiteral("All files (*)")));
        // The panel starts in the home folder, checked above, so it is first moved to the
        // temporary folder that holds the copy.
        panel->setDirectory(dir.path());
        panel->selectFile(path);
        // QFileDialog makes accept() protected while QDialog has it public. The cast gets past the
        // access rule, and the virtual call still runs QFileDialog's version.
        static_cast<QDialog*>(panel)->accept();
        QCOMPARE(app.controller->corruptFilePath().value_or(QString()), path);
        QCOMPARE(app.controller->filePathTextField->text(), path);
    }

    void savePanelChoosesAnExistingFolder() {
        RealDialogsApp app;
        // An empty list that is nevertheless set is enough for saveFile() to open its panel, so no
        // repair has to run first.
        app.controller->setArrayFiles(std::vector<belvix::FileRecord>{});
        app.controller->saveFile(nullptr);
        auto* panel = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        QVERIFY(panel);
        QCOMPARE(panel->windowModality(), Qt::WindowModal);
        QCOMPARE(panel->labelText(QFileDialog::Accept), QStringLiteral("Save"));
        QCOMPARE(panel->fileMode(), QFileDialog::Directory);
        QVERIFY(!panel->testOption(QFileDialog::ShowDirsOnly));  // its contents stay in view
        static_cast<QDialog*>(panel)->reject();
        QVERIFY(!app.controller->isSaveExecuting());
    }

    void failureSheetReturnsHomeWhenDismissed() {
        RealDialogsApp app;
        app.controller->tabView->selectTabViewItemWithIdentifier(screen::kRepair);
        // Returns while the sheet is still up. The switch to the home screen hangs on the answer,
        // which is why the screen is compared both before and after the click.
        app.controller->couldNotRepair();
        auto* sheet = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        QVERIFY(sheet);
        QCOMPARE(sheet->windowModality(), Qt::WindowModal);
        QCOMPARE(sheet->text(), QStringLiteral("File Couldn't Repaired."));
        QVERIFY(!sheet->iconPixmap().isNull());
        QPushButton* ok = buttonTitled(sheet, "OK");
        QVERIFY(ok);
        QCOMPARE(app.controller->tabView->identifierOfSelectedItem(), screen::kRepair);  // not yet
        ok->click();
        QCOMPARE(app.controller->tabView->identifierOfSelectedItem(), screen::kHome);
    }

    void alertWaitsForItsAnswer() {
        RealDialogsApp app;
        QString seenTitle, seenText;
        // Starts with a value the last comparison rejects, so an alert that was never seen fails
        // the test instead of passing unnoticed.
        Qt::WindowModality seenModality = Qt::NonModal;
        // repairFile() does not return until its alert is answered, so the answer has to be
        // scheduled first. The zero timer fires inside the alert's own event loop, notes what is
        // shown and clicks OK. The captured locals are still alive then, because the blocked call
        // sits in this same function.
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) return;
            seenTitle = box->text();
            seenText = box->informativeText();
            seenModality = box->windowModality();
            if (QPushButton* ok = buttonTitled(box, "OK")) ok->click();
        });
        // A safety net so that a broken alert cannot hang the test.
        QTimer::singleShot(5000, [] {
            if (QWidget* w = QApplication::activeModalWidget()) w->close();
        });
        app.controller->repairFile(nullptr);  // no file chosen
        QCOMPARE(seenTitle, QStringLiteral("No File Selected"));
        QCOMPARE(seenText, QStringLiteral("Please select a file to repair"));
        QCOMPARE(seenModality, Qt::WindowModal);  // on the main window
    }

    void alertButtonsGoByRole() {
        // The plain acknowledgement is the platform's own OK button; a
        // question's buttons stand where the platform's layout puts their
        // roles, whatever order they were given in, and the answer is a role.
        QtUiServices services;
        // Walks the layout instead of asking for buttons(), since the position on screen is what
        // counts here. Spacers have no widget, so the cast gives null and they are skipped. A
        // missing box or layout gives an empty list.
        auto buttonsInOrder = [](QDialogButtonBox* box) {
            QStringList texts;
            for (int i = 0; box && box->layout() && i < box->layout()->count(); ++i)
                if (auto* b = qobject_cast<QAbstractButton*>(box->layout()->itemAt(i)->widget())) texts << b->text();
            return texts;
        };
        bool standardOk = false;
        QStringList shown;
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) return;
            // button(QMessageBox::Ok) finds a button added as the standard one. A custom button
            // that merely reads "OK" would give null here.
            standardOk = box->button(QMessageBox::Ok) != nullptr && box->buttons().size() == 1;
            if (QAbstractButton* ok = box->button(QMessageBox::Ok)) ok->click();
        });
        QTimer::singleShot(5000, [] {
            if (QWidget* w = QApplication::activeModalWidget()) w->close();
        });
        QCOMPARE(services.runAlert("No File Selected", "Please select a file to repair"), QMessageBox::AcceptRole);
        QVERIFY(standardOk);

        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) return;
            // The order is read before the click, because the click ends the alert.
            shown = buttonsInOrder(box->findChild<QDialogButtonBox*>());
            if (QPushButton* no = buttonTitled(box, "Not Now")) no->click();
        });
        QTimer::singleShot(5000, [] {
            if (QWidget* w = QApplication::activeModalWidget()) w->close();
        });
        // "Update" is given first and "Not Now" is clicked, so an answer taken from the first
        // button or from a fixed value would not equal RejectRole.
        QCOMPARE(services.runAlert("A newer version of Belvix PSD Repair is available", "Do you want to update?",
                                   {{QMessageBox::AcceptRole, "Update"}, {QMessageBox::RejectRole, "Not Now"}}),
                 QMessageBox::RejectRole);
        // The platform's order for these roles, given the other way round.
        QDialogButtonBox reference;
        reference.addButton("Not Now", QDialogButtonBox::RejectRole);
        reference.addButton("Update", QDialogButtonBox::AcceptRole);
        // The expected order comes from a QDialogButtonBox on the same platform, so none is
        // written into the test. If the alert was never found, the list is empty and differs from
        // the two reference buttons.
        QCOMPARE(shown, buttonsInOrder(&reference));
    }
};

BELVIX_QTEST_MAIN(DialogsTest)
#include "DialogsTest.moc"
