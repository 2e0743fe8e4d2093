/*
 * Drives the main window as a user would, with clicks, keys and file dialogs, and checks what its
 * controls then show. A click that opens a modal dialog returns only once the dialog has closed,
 * so the answers come from timers that fire in the dialog's own event loop and have to be set up
 * before the click: DialogAnswers, or a QTimer of the test's own. The last tests call
 * RunWhileResponsive directly; where they need work that lasts, HeldWork spins until the test
 * releases it or a stop is requested.
 */
#include "app/main_form.h"
#include "platform/forms.h"
#include "platform/run_time.h"
#include "platform/qt/qt_widget.h"

#include "tests/app/small_form.h"
#include "tests/compare/report_lines.h"
#include "tests/temp_dir.h"
#include "tests/writer_during_scan.h"

#include <QAccessible>
#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace {

// Answers the modal dialogs as they come up: a path is typed into the file
// dialog's name box and confirmed, or its folder is typed and then the
// file's bare name, or the file is double-clicked there; nullopt cancels.
// Each answer may first type patterns that must leave the dialog open. A
// dialog that an answer left open is cancelled, and noted.
class DialogAnswers {
public:
    enum class Choose { Typed, NameTypedInItsFolder, DoubleClicked };
    struct Answer {
        std::optional<QString> path;
        QStringList patternsFirst = {};
        Choose how = Choose::Typed;
    };

    explicit DialogAnswers(std::vector<Answer> answers) : answers_(std::move(answers))
    {
        // The callback holds this object's address. The timer is a member, so it dies with the
        // object and cannot call into one that is gone.
        QObject::connect(&timer_, &QTimer::timeout, [this] { Step(); });
        timer_.start(10);
    }

    int Answered() const { return answered_; }
    bool PatternsKeptDialogOpen() const { return patternsKeptOpen_; }
    bool AnswerLeftDialogOpen() const { return answerLeftOpen_; }

private:
    void Step()
    {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        // A tick does nothing while no file dialog is up, when the dialog is the one already
        // answered, or when the answers are used up. Thanks to the last, a test may set up a
        // second DialogAnswers while the first still lives: the first stays quiet.
        if (dialog == nullptr || dialog == last_ || answered_ >= static_cast<int>(answers_.size()))
            return;
        last_ = dialog;
        // Counted when the dialog is taken up, before its answer is carried out, so Answered()
        // includes the dialogs that are cancelled.
        const Answer& answer = answers_[static_cast<std::size_t>(answered_++)];
        // Title, folder and name are recorded before anything is typed, as the steps below change
        // the folder and the name box. The folder is kept in canonical form, with symbolic links
        // resolved, so that it can be compared with the canonical paths the tests build.
        titles.push_back(dialog->windowTitle());
        folders.push_back(QFileInfo(dialog->directory().absolutePath()).canonicalFilePath());
        // Found by the object name that Qt gives the box in its own dialog. The platform's native
        // dialog has no such child, so these answers need Qt's dialog.
        auto* nameBox = dialog->findChild<QLineEdit*>("fileNameEdit");
        initialNames.push_back(nameBox->text());
        for (const QString& pattern : answer.patternsFirst) {
            nameBox->setText(pattern);
            QTest::keyClick(nameBox, Qt::Key_Return);
            // Once one pattern has closed the dialog the flag stays false, whatever the later
            // patterns and dialogs do.
            patternsKeptOpen_ = patternsKeptOpen_ && dialog->isVisible();
        }
        if (!answer.path) {
            dialog->reject();
            return;
        }
        if (answer.how == Choose::Typed) {
            nameBox->setText(*answer.path);
            QTest::keyClick(nameBox, Qt::Key_Return);
        } else {
            QFileInfo file(*answer.path);
            // The folder goes in first, so that what follows chooses by a bare name or by a listed
            // item and not by a full path.
            GoTo(dialog, file.absolutePath());
            if (answer.how == Choose::NameTypedInItsFolder) {
                nameBox->setText(file.fileName());
                QTest::keyClick(nameBox, Qt::Key_Return);
            } else {
                DoubleClick(dialog, file);
            }
        }
        // Accepting or rejecting hides the dialog at once, though the call that opened it returns
        // only after this step. One still visible has therefore refused its answer; rejecting it
        // lets the click under test return instead of waiting in the dialog for good.
        if (dialog->isVisible()) {
            answerLeftOpen_ = true;
            dialog->reject();
        }
    }

    static void GoTo(QFileDialog* dialog, const QString& folder)
    {
        auto* nameBox = dialog->findChild<QLineEdit*>("fileNameEdit");
        nameBox->setText(folder);
        QTest::keyClick(nameBox, Qt::Key_Return);
    }

    static void DoubleClick(QFileDialog* dialog, const QFileInfo& file)
    {
        // The list or the detail view, whichever the dialog shows.
        QAbstractItemView* view = dialog->findChild<QListView*>("listView");
        if (!view->isVisible())
            view = dialog->findChild<QTreeView*>("treeView");
        auto* model = dialog->findChild<QFileSystemModel*>();
        QModelIndex item;
        // The folder is listed by another thread.
        bool listed = QTest::qWaitFor([&] {
            item = model->index(file.absoluteFilePath());
            // Three things must hold before a click can land: the model knows the file, the view
            // has moved to the file's folder, and the row has been laid out. Until then
            // visualRect() is empty and its centre is no place on the item.
            return item.isValid() && item.parent() == view->rootIndex() && !view->visualRect(item).isEmpty();
        });
        // Nothing is clicked then, so the dialog stays open and Step records it as an answer that
        // left it open.
        if (!listed)
            return;
        // As the window system sends one: press, release, double-click, release.
        QWidget* viewport = view->viewport();
        QPoint at = view->visualRect(item).center();
        QTest::mouseClick(viewport, Qt::LeftButton, {}, at);
        QMouseEvent doubleClick(QEvent::MouseButtonDblClick, at, viewport->mapToGlobal(at), Qt::LeftButton,
                                Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &doubleClick);
        // The double-click may have chosen the file and hidden the dialog; the release is sent
        // only while there is still a visible dialog to take it.
        if (dialog->isVisible())
            QTest::mouseRelease(viewport, Qt::LeftButton, {}, at);
    }

    std::vector<Answer> answers_;
    QTimer timer_;
    QPointer<QFileDialog> last_;  // a dialog built later may reuse the address
    int answered_ = 0;
    bool patternsKeptOpen_ = true;
    bool answerLeftOpen_ = false;

public:
    // These lists grow by one entry for each dialog taken up, in order: folders.at(1) belongs to
    // the second dialog. They are public for the tests to compare whole.
    QStringList titles;
    QStringList initialNames;
    QStringList folders;  // where each dialog opened
};

QStringList ReportOf(const TCForm& form)
{
    QStringList lines;
    for (int i = 0; i < form.CRichEdit->Lines->Count(); ++i)
        lines << QString::fromStdString(form.CRichEdit->Lines->Strings(i).ToUtf8());
    return lines;
}

QString TextOf(const TEdit* edit) { return QString::fromStdString(edit->Text().ToUtf8()); }

QString Utf8Text(const std::string& text) { return QString::fromStdString(text); }

// A start or end line: its text, then the time.
QRegularExpression TimedLine(const std::string& text)
{
    // The text is escaped, so a dot or a parenthesis in it matches only itself. The pattern is
    // tied to the start of the line but not to its end: for the text "At " it takes "At 09:05:30",
    // and also the same line with more after the seconds.
    return QRegularExpression("^" + QRegularExpression::escape(Utf8Text(text)) + "\\d\\d:\\d\\d:\\d\\d");
}

// Counts the paint events a widget gets.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        // Only paint events sent to the watched widget itself arrive here, not those of its child
        // widgets.
        if (event->type() == QEvent::Paint)
            ++count;
        // False lets the event go on to the widget, which would not be painted otherwise.
        return false;
    }
};

// Work that runs until the test lets it end or it is asked to stop.
struct HeldWork {
    // Atomic, because the work spins on one thread while the test's timers read running and set
    // release on another. sawStop needs no such care as long as it is read after the work has
    // ended.
    std::atomic<bool> running = false;
    std::atomic<bool> release = false;
    bool sawStop = false;

    void operator()(const std::atomic<bool>& stopRequested)
    {
        running = true;
        while (!release && !stopRequested)
            std::this_thread::yield();
        // Read after the loop, so it tells the two endings apart: false when the test released the
        // work and no stop was requested, true when a stop was.
        sawStop = stopRequested;
    }
};

}  // namespace

class MainFormTest : public QObject {
    Q_OBJECT

private:
    // Members are destroyed in reverse order, so being declared first keeps the application alive
    // until the form and the folder are gone.
    TApplication application_;
    std::unique_ptr<TCForm> form_;
    std::unique_ptr<TempDir> dir_;

    // Returns only when the whole run is over, dialogs included, so a test can check the result on
    // the next line. Any dialog needs its answerer in place beforehand.
    void Click() { QTest::mouseClick(QtWidget(form_->CompareButton->Widget()), Qt::LeftButton); }

private slots:
    void initTestCase() { Application->Initialize(); }

    // Qt Test calls this before each test function, and again for each data row, so no row sees
    // what another left in the form or the folder.
    void init()
    {
        // The new folder is made before the assignment removes the previous one. By then no form
        // is left that could still use the old files, as cleanup has destroyed it.
        dir_ = std::make_unique<TempDir>();
        form_ = std::make_unique<TCForm>();
        form_->Show();
        // Focus, painting and the layout of the controls can be relied on only once the window is
        // on screen.
        QVERIFY(QTest::qWaitForWindowExposed(QtWidget(form_->Widget())));
    }

    // Called after a failed test too. The folder is left standing until the next init replaces it.
    void cleanup() { form_.reset(); }

    void startsWithTheFrenchCaptionsAndEmptyLines()
    {
        QVERIFY(QtWidget(form_->Widget())->windowTitle().startsWith("Compare deux fichiers - "));
        QCOMPARE(QString::fromStdString(form_->CompareButton->Caption().ToUtf8()), "Comparer");
        QCOMPARE(QString::fromStdString(form_->FirstFile->Caption().ToUtf8()), "Premier fichier");
        QCOMPARE(QString::fromStdString(form_->SecondFile->Caption().ToUtf8()), "Deuxième fichier");
        QCOMPARE(TextOf(form_->DisplayLine1), "");
        QCOMPARE(TextOf(form_->DisplayLine2), "");
        QCOMPARE(form_->CRichEdit->Lines->Count(), 0);
        QCOMPARE(QApplication::focusWidget(), QtWidget(form_->CompareButton->Widget()));
    }

    void hasTheLayoutsGeometryAndAFixedSize()
    {
        QWidget* window = QtWidget(form_->Widget());
        QCOMPARE(window->size(), QSize(662, 300));
        // Equal minimum and maximum sizes are what keep the user from resizing the window.
        QCOMPARE(window->minimumSize(), window->maximumSize());
        QVERIFY(!(window->windowFlags() & Qt::WindowMaximizeButtonHint));
        QVERIFY(window->windowFlags() & Qt::WindowMinimizeButtonHint);
        QVERIFY(window->windowFlags() & Qt::WindowCloseButtonHint);

        QCOMPARE(QtWidget(form_->CompareButton->Widget())->geometry(), QRect(24, 8, 177, 41));
        QCOMPARE(QtWidget(form_->DisplayLine1->Widget())->geometry(), QRect(104, 62, 529, 21));
        QCOMPARE(QtWidget(form_->DisplayLine2->Widget())->geometry(), QRect(104, 94, 529, 21));
        QCOMPARE(QtWidget(form_->CRichEdit->Widget())->geometry(), QRect(24, 128, 609, 145));
        for (TLabel* label : {form_->FirstFile, form_->SecondFile}) {
            QRect geometry = QtWidget(label->Widget())->geometry();
            QCOMPARE(geometry.left(), 24);
            QCOMPARE(geometry.height(), 13);
            // Sized to its caption, which fits before the path line.
            QCOMPARE(geometry.width(), QtWidget(label->Widget())->sizeHint().width());
            // The path lines begin at 104, and QRect::right() is left + width - 1. From 24, a
            // caption 80 wide ends at 103 and passes; one 81 wide ends at 104 and fails.
            QVERIFY2(geometry.right() < 104, qPrintable(QString::number(geometry.right())));
        }
        QCOMPARE(QtWidget(form_->FirstFile->Widget())->y(), 64);
        QCOMPARE(QtWidget(form_->SecondFile->Widget())->y(), 96);
        // font() gives the family that was asked for, QFontInfo the one really in use. The second
        // check therefore needs Liberation Sans installed where the tests run, and chosen in place
        // of the first.
        QCOMPARE(QtWidget(form_->Widget())->font().family(), "MS Sans Serif");
        QCOMPARE(QFontInfo(QtWidget(form_->Widget())->font()).family(), "Liberation Sans");
    }

    void tabMovesThroughTheControlsInOrder()
    {
        // The button has the focus when the form opens, so the walk starts after it and four Tabs
        // come full circle. The report comes first, which also shows that it passes Tab on instead
        // of taking it as typed text.
        QList<QWidget*> expected = {QtWidget(form_->CRichEdit->Widget()), QtWidget(form_->DisplayLine1->Widget()),
                                    QtWidget(form_->DisplayLine2->Widget()), QtWidget(form_->CompareButton->Widget())};
        for (QWidget* next : expected) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), next);
        }
    }

    void keysPressTheFocusedButton_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::newRow("Return") << int(Qt::Key_Return) << int(Qt::NoModifier);
        QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << int(Qt::KeypadModifier);
        QTest::newRow("Space") << int(Qt::Key_Space) << int(Qt::NoModifier);
    }

    void keysPressTheFocusedButton()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        // One cancelling answer is enough: a count of 1 shows that the key opened the first
        // dialog, and the cancel ends the run there.
        DialogAnswers answers({{std::nullopt}});
        QTest::keyClick(QtWidget(form_->CompareButton->Widget()), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QCOMPARE(answers.Answered(), 1);
    }

    void keepsTheFocusWhereTheRunStarted_data()
    {
        QTest::addColumn<int>("key");
        QTest::newRow("Return") << int(Qt::Key_Return);
        QTest::newRow("Space") << int(Qt::Key_Space);
        // Zero stands for no key: the test then clicks with the mouse.
        QTest::newRow("click") << 0;
    }

    // The next Return presses the button again, instead of typing into the
    // report.
    void keepsTheFocusWhereTheRunStarted()
    {
        QFETCH(int, key);
        std::string first = dir_->Write("first", "same");
        std::string second = dir_->Write("second", "same");
        DialogAnswers answers({{QString::fromStdString(first)}, {QString::fromStdString(second)}});
        QWidget* button = QtWidget(form_->CompareButton->Widget());
        if (key == 0)
            Click();
        else
            QTest::keyClick(button, Qt::Key(key));
        // The start line, the verdict and the end line: the run went through to its end before the
        // focus is looked at.
        QCOMPARE(ReportOf(*form_).size(), 3);
        // The window's own record: the application's is empty while the
        // window is inactive after the dialogs.
        QCOMPARE(QtWidget(form_->Widget())->focusWidget(), button);
    }

    void carriesAccessibleNames()
    {
        QCOMPARE(QAccessible::queryAccessibleInterface(QtWidget(form_->CompareButton->Widget()))->text(QAccessible::Name),
                 "Comparer");
        QCOMPARE(QtWidget(form_->DisplayLine1->Widget())->accessibleName(), "Premier fichier");
        QCOMPARE(QtWidget(form_->DisplayLine2->Widget())->accessibleName(), "Deuxième fichier");
        QCOMPARE(QAccessible::queryAccessibleInterface(QtWidget(form_->CRichEdit->Widget()))->text(QAccessible::Name),
                 "Rapport");
    }

    // The layout's names are the program's identifiers: a screen reader
    // reads none of them, whatever object of the window it asks.
    void announcesNoComponentName()
    {
        QStringList componentNames = {"CForm"};
        for (QObject* object : QtWidget(form_->Widget())->findChildren<QObject*>()) {
            // Names that start with "qt_" are those Qt gives to its own inner widgets, not names
            // from the layout.
            if (!object->objectName().isEmpty() && !object->objectName().startsWith("qt_"))
                componentNames << object->objectName();
        }
        // Keeps the test from passing for want of names: if the controls carried no object names,
        // the loop below would look for "CForm" alone.
        QVERIFY(componentNames.contains("CRichEdit"));

        QStringList spoken;
        std::vector<QAccessibleInterface*> pending = {QAccessible::queryAccessibleInterface(QtWidget(form_->Widget()))};
        // Walks the whole accessible tree with a stack instead of recursion, gathering the name
        // and the description of each object, as either may be read aloud.
        while (!pending.empty()) {
            QAccessibleInterface* object = pending.back();
            pending.pop_back();
            for (QAccessible::Text kind : {QAccessible::Name, QAccessible::Description})
                spoken << object->text(kind);
            for (int i = 0; i < object->childCount(); ++i)
                pending.push_back(object->child(i));
        }
        for (const QString& name : componentNames)
            QVERIFY2(!spoken.contains(name), qPrintable(name));
        // Shows that the walk reached the controls; an empty list of spoken texts would satisfy
        // the loop above.
        QVERIFY(spoken.contains("Comparer"));
    }

    void reportsBetweenItsStartAndEndLines_data()
    {
        QTest::addColumn<QString>("firstName");
        QTest::addColumn<QByteArray>("firstBytes");  // null: typed, and there is no such file
        QTest::addColumn<QByteArray>("secondBytes");
        QTest::addColumn<QStringList>("between");

        QTest::newRow("identical") << "a.bin" << QByteArray("same bytes") << QByteArray("same bytes")
                                   << QStringList({Utf8Text(Identical())});
        // Twenty "a" against thirty "b" differ in size and at each shared offset. Between the
        // start and end lines come the line on sizes, ten differences at offsets 0 to 9, and the
        // line that says the listing stopped: 12 in all.
        QStringList tenDifferences = {Utf8Text(SizesDiffer())};
        for (int offset = 0; offset < 10; ++offset)
            tenDifferences << Utf8Text(DifferenceLine(offset, 'a', 'b'));
        tenDifferences << Utf8Text(Stopped());
        QTest::newRow("sizes and more than ten differences")
            << "Ωmega é" << QByteArray(20, 'a') << QByteArray(30, 'b') << tenDifferences;
        QTest::newRow("typed missing file") << "missing" << QByteArray() << QByteArray("x") << QStringList();
    }

    void reportsBetweenItsStartAndEndLines()
    {
        QFETCH(QString, firstName);
        QFETCH(QByteArray, firstBytes);
        QFETCH(QByteArray, secondBytes);
        QFETCH(QStringList, between);
        // isNull() tells a missing file from an empty one: QByteArray() is null, while
        // QByteArray("") is empty but not null and would be written as a file of no bytes.
        std::string first = firstBytes.isNull() ? dir_->Path(firstName.toStdString())
                                                : dir_->Write(firstName.toStdString(), firstBytes.toStdString());
        std::string second = dir_->Write("b", secondBytes.toStdString());
        // What was typed into the path lines is overwritten before use.
        form_->DisplayLine1->SetText("/typed/by/hand");
        DialogAnswers answers({{QString::fromStdString(first)}, {QString::fromStdString(second)}});
        Click();

        QCOMPARE(answers.titles, QStringList({Utf8Text(FirstFileTitle()), Utf8Text(SecondFileTitle())}));
        QCOMPARE(answers.initialNames, QStringList({"*.*", "*.*"}));
        QCOMPARE(TextOf(form_->DisplayLine1), QString::fromStdString(first));
        QCOMPARE(TextOf(form_->DisplayLine2), QString::fromStdString(second));
        QStringList report = ReportOf(*form_);
        // Checked before first() and last(), which need a list that is not empty; a failed
        // QCOMPARE leaves the test here. For the missing file between is empty, so exactly 2 lines
        // are expected and mid(1, 0) below gives an empty list.
        QCOMPARE(report.size(), between.size() + 2);
        QVERIFY2(TimedLine(StartedAt()).match(report.first()).hasMatch(), qPrintable(report.first()));
        QCOMPARE(report.mid(1, between.size()), between);
        QVERIFY2(TimedLine(EndedAt()).match(report.last()).hasMatch(), qPrintable(report.last()));
        // Where Qt makes no announcements, the button's description carries
        // the rest of the report, as a sighted user sees it, to a screen
        // reader. Offscreen no event is sent, so the bus check listens for
        // them instead.
#if QT_VERSION < QT_VERSION_CHECK(6, 8, 0)
        QCOMPARE(QAccessible::queryAccessibleInterface(QtWidget(form_->CompareButton->Widget()))
                     ->text(QAccessible::Description),
                 report.mid(1).join("\n"));
#endif
    }

    // A writer that comes while the comparison runs ends it within a
    // fraction of a second: the end line comes, and the button is back.
    void endsAtOnceWhenAWriterComesDuringTheComparison()
    {
        // Asked before the pair is built, so that a machine that cannot hold it skips the test
        // instead of failing it. The second condition can be asked only with a file at hand, hence
        // after the pair.
        if (std::string why = LongPair::WhyNot(); !why.empty())
            QSKIP(why.c_str());
        LongPair pair;
        if (std::string why = WhyNoLease(pair.first); !why.empty())
            QSKIP(why.c_str());
        WriterDuringScan writer(pair, OpenForWriting);
        DialogAnswers answers({{QString::fromStdString(pair.first)}, {QString::fromStdString(pair.second)}});
        Click();
        // Taken as soon as the click returns, so that time spent in Then() does not count as the
        // comparison's.
        double end = MonotonicNow();
        double writerStarted = writer.Then();
        QVERIFY2(writerStarted >= 0, "the writer failed");
        // With the writer at 10.0 and the end at 10.3 the difference is 0.3, which passes. An end
        // before the writer came gives a negative number and passes here as well; the two-line
        // report checked next is what rules out a comparison that finished with a verdict.
        QVERIFY2(end - writerStarted < 0.5, qPrintable(QString("ended %1 s after the writer came").arg(end - writerStarted)));
        QStringList report = ReportOf(*form_);
        QCOMPARE(report.size(), 2);
        QVERIFY2(TimedLine(EndedAt()).match(report.last()).hasMatch(), qPrintable(report.last()));
        QVERIFY(QtWidget(form_->CompareButton->Widget())->isEnabled());
    }

    void cancellingLeavesWhatWasThere()
    {
        std::string first = dir_->Write("first", "x");
        form_->DisplayLine1->SetText("old first");
        form_->DisplayLine2->SetText("old second");
        form_->CRichEdit->Lines->Add("old report");

        DialogAnswers cancelFirst({{std::nullopt}});
        Click();
        QCOMPARE(cancelFirst.Answered(), 1);
        QCOMPARE(TextOf(form_->DisplayLine1), "old first");

        DialogAnswers cancelSecond({{QString::fromStdString(first)}, {std::nullopt}});
        Click();
        QCOMPARE(cancelSecond.Answered(), 2);
        // The first path stays although the second dialog was cancelled, while the second line and
        // the report are as before: nothing was compared or cleared.
        QCOMPARE(TextOf(form_->DisplayLine1), QString::fromStdString(first));
        QCOMPARE(TextOf(form_->DisplayLine2), "old second");
        QCOMPARE(ReportOf(*form_), QStringList({"old report"}));
    }

    void typedWildcardsFilterInsteadOfChoosing()
    {
        std::string first = dir_->Write("Makefile", "same");
        std::string second = dir_->Write("other.txt", "same");
        // "Makefile" does not match "*.txt", so this also shows that a path typed in full is
        // chosen even when the filter set just before would hide it.
        DialogAnswers answers({{QString::fromStdString(first), {"*.*", "*.txt"}}, {QString::fromStdString(second)}});
        Click();
        QVERIFY(answers.PatternsKeptDialogOpen());
        QCOMPARE(TextOf(form_->DisplayLine1), QString::fromStdString(first));
        QCOMPARE(ReportOf(*form_).size(), 3);
    }

    void choosesARealFileWhoseNameHoldsWildcards()
    {
        // Both names read as patterns, yet a file of exactly that name exists, and that has to
        // decide. They are valid names only on systems that allow "?" and "*" in a file name.
        std::string first = dir_->Write("what?", "same");
        std::string second = dir_->Write("all*", "same");
        DialogAnswers answers({{QString::fromStdString(first), {}, DialogAnswers::Choose::NameTypedInItsFolder},
                               {QString::fromStdString(second), {}, DialogAnswers::Choose::DoubleClicked}});
        Click();
        // Comes first because an answer the dialog refused would otherwise show only as a wrong
        // path below.
        QVERIFY(!answers.AnswerLeftDialogOpen());
        QCOMPARE(TextOf(form_->DisplayLine1), QString::fromStdString(first));
        QCOMPARE(TextOf(form_->DisplayLine2), QString::fromStdString(second));
        QCOMPARE(ReportOf(*form_).size(), 3);
    }

    // Qt keeps a folder of its own for the whole process: the first
    // comparison sets where the dialogs stand before anything is checked.
    void dialogsOpenWhereTheLastFileWasChosen()
    {
        QDir(QString::fromStdString(dir_->Path("."))).mkpath("one");
        QDir(QString::fromStdString(dir_->Path("."))).mkpath("two");
        // Resolved only after mkpath: canonicalFilePath() returns an empty string for a path that
        // does not exist.
        QString one = QFileInfo(QString::fromStdString(dir_->Path("one"))).canonicalFilePath();
        QString two = QFileInfo(QString::fromStdString(dir_->Path("two"))).canonicalFilePath();
        std::string first = dir_->Write("one/first", "x");
        std::string second = dir_->Write("two/second", "x");

        DialogAnswers typed({{QString::fromStdString(first)}, {QString::fromStdString(second)}});
        Click();
        QCOMPARE(typed.Answered(), 2);
        QCOMPARE(typed.folders.at(1), one);

        // A typed path in a folder that does not exist moves nothing.
        DialogAnswers next({{QString::fromStdString(dir_->Path("none/file"))}, {std::nullopt}});
        Click();
        QCOMPARE(next.Answered(), 2);
        QCOMPARE(next.folders, QStringList({two, two}));
    }

    // Qt writes the dialog's state to disk; the program keeps it in memory.
    void dialogsKeepTheirViewFromOneToTheNext()
    {
        std::vector<QFileDialog::ViewMode> seen;
        QTimer answerer;
        QObject::connect(&answerer, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (dialog == nullptr)
                return;
            seen.push_back(dialog->viewMode());
            // Leaves the dialog in the view the first one did not open with. If the first opens as
            // List it is left in Detail, and the second must then open in Detail, making seen
            // {List, Detail}. On the second dialog the call changes nothing if the view was kept.
            dialog->setViewMode(seen.front() == QFileDialog::Detail ? QFileDialog::List : QFileDialog::Detail);
            dialog->reject();
        });
        answerer.start(10);
        for (int run = 0; run < 2; ++run)
            QVERIFY(!form_->COpenDialog->Execute());
        // Exactly one entry per dialog: reject() hides it, so a later tick does not find it again.
        // The size is checked before the two entries are read.
        QCOMPARE(seen.size(), 2u);
        QVERIFY(seen[1] != seen[0]);
    }

    // Qt's widths fit "128.88 GB" and a two-digit year: a large file's size
    // and any date were cut. The first dialog only chooses the detail view,
    // which an earlier one may have left as a list.
    void detailViewShowsSizesAndDatesWhole()
    {
        // 999 GiB, for a size text with many digits. The shift is done in 64 bits, as the result
        // does not fit an int.
        std::string large = dir_->WriteSparse("large", std::int64_t(999) << 30, {});
        const QFileInfo file(QString::fromStdString(large));
        QStringList cut;
        bool listed = false;
        int dialogs = 0;
        QTimer answerer;
        QObject::connect(&answerer, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (dialog == nullptr)
                return;
            if (++dialogs == 1) {
                dialog->setViewMode(QFileDialog::Detail);
                dialog->reject();
                return;
            }
            answerer.stop();  // the wait below runs the event loop
            auto* view = dialog->findChild<QTreeView*>("treeView");
            auto* model = dialog->findChild<QFileSystemModel*>();
            dialog->setDirectory(file.absolutePath());
            QModelIndex row;
            listed = QTest::qWaitFor([&] {
                row = model->index(file.absoluteFilePath());
                return row.isValid() && !view->visualRect(row).isEmpty();
            });
            // In QFileSystemModel column 1 is the size and column 3 the date modified.
            for (int column : {1, 3}) {
                const QModelIndex cell = row.siblingAtColumn(column);
                // The hint is the width the cell's text needs, the rectangle the width its column
                // gives it. The text of a cell that is too narrow is kept, so that a failure shows
                // which one was cut.
                if (view->sizeHintForIndex(cell).width() > view->visualRect(cell).width())
                    cut << cell.data().toString();
            }
            dialog->reject();
        });
        answerer.start(10);
        for (int run = 0; run < 2; ++run)
            QVERIFY(!form_->COpenDialog->Execute());
        // Checked before cut: if the file was never listed, there is no row to measure, the loop
        // finds nothing too narrow, and an empty list would prove nothing.
        QVERIFY(listed);
        QCOMPARE(cut, QStringList());
    }

    void showsAHandlersExceptionAndKeepsWorking()
    {
        SmallForm small(SmallLayout("ButtonClick"));
        small.Show();
        QStringList shown;
        QTimer closer;
        QObject::connect(&closer, &QTimer::timeout, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                shown << box->windowTitle() + ": " + box->text();
                box->accept();
            }
        });
        closer.start(10);
        // Clicked twice: the second message shows that the first exception left the button and its
        // handler working.
        QTest::mouseClick(QtWidget(small.Button->Widget()), Qt::LeftButton);
        QTest::mouseClick(QtWidget(small.Button->Widget()), Qt::LeftButton);
        // Titled with the application name, which is also the window class.
        const QString expected = "Comparer: Erreur évitée";
        QCOMPARE(shown, QStringList({expected, expected}));
    }

    void refusesALayoutThatNamesWhatTheFormLacks()
    {
        // Each layout has one name with a letter missing, and the error must quote that very name,
        // so that whoever edits a layout can find the wrong entry.
        const struct {
            std::string layout;
            const char* named;
        } cases[] = {
            {SmallLayout("ButonClick"), "ButonClick"},
            {SmallLayout("ButtonClick", "Buton"), "Buton"},
        };
        for (const auto& c : cases) {
            try {
                SmallForm form(c.layout);
                // QFAIL records the failure and returns from the test, so reaching it means that
                // the constructor accepted the layout.
                QFAIL("the form was built");
            } catch (const Exception& error) {
                QVERIFY2(QString(error.what()).contains(c.named), error.what());
            }
        }
    }

    void staysPaintedAndDropsInputWhileAComparisonRuns()
    {
        QWidget* window = QtWidget(form_->Widget());
        auto* button = qobject_cast<QPushButton*>(QtWidget(form_->CompareButton->Widget()));
        auto* line = qobject_cast<QLineEdit*>(QtWidget(form_->DisplayLine1->Widget()));
        int clicks = 0;
        QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });
        PaintCounter paints(window);

        HeldWork work;
        bool buttonEnabled = true;
        std::optional<Qt::CursorShape> cursor;
        int paintsBefore = -1;
        QTimer step;
        // Works in steps over several ticks. Nothing happens until the work runs; the first tick
        // after that looks at the button and the cursor, clicks, types and asks for a repaint;
        // later ticks release the work once a paint has come. The work thus ends only after the
        // window has been painted during it.
        QObject::connect(&step, &QTimer::timeout, [&] {
            if (!work.running || work.release)
                return;
            if (paintsBefore < 0) {
                buttonEnabled = button->isEnabled();
                if (QApplication::overrideCursor() != nullptr)
                    cursor = QApplication::overrideCursor()->shape();
                QTest::mouseClick(button, Qt::LeftButton);
                QTest::keyClicks(line, "typed");
                // Noted before update(), which only schedules the paint: if the count is 3 here, a
                // later tick has to see at least 4.
                paintsBefore = paints.count;
                window->update();
            } else if (paints.count > paintsBefore) {
                work.release = true;
            }
        });
        step.start(10);
        // HeldWork holds atomics and cannot be copied, so a lambda refers to it, and the flags the
        // timer sets are the ones the work reads.
        RunWhileResponsive([&](const std::atomic<bool>& stopRequested) { work(stopRequested); });
        // Delivers what is still waiting in the queues, so that a click or key that was merely put
        // off, not dropped, shows in the checks below.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();

        QVERIFY(!buttonEnabled);
        // The optional is still empty if no override cursor was set during the work, and then the
        // comparison fails too.
        QCOMPARE(cursor, Qt::WaitCursor);
        QVERIFY(!work.sawStop);
        // Nothing done meanwhile is done now that it has ended.
        QCOMPARE(clicks, 0);
        QCOMPARE(line->text(), "");
        QVERIFY(button->isEnabled());
        QCOMPARE(QApplication::overrideCursor(), nullptr);
    }

    void passesOnWhatTheWorkThrows()
    {
        QVERIFY_THROWS_EXCEPTION(Exception, RunWhileResponsive([](const std::atomic<bool>&) {
            throw Exception(AnsiString("au travail"));
        }));
        // The controls must be given back on the way out through an exception as well, not only
        // after a normal end.
        QVERIFY(QtWidget(form_->CompareButton->Widget())->isEnabled());
    }

    void closingTheWindowDuringAComparisonStopsItAndEndsTheProgram()
    {
        QWidget* window = QtWidget(form_->Widget());
        // The close alone stops the work; with the program's loop running,
        // that loop ends too, once the handler has returned.
        for (bool programLoop : {false, true}) {
            // The first pass closed the window, so the second has to show it again before it can
            // be closed.
            window->show();
            QVERIFY(QTest::qWaitForWindowExposed(window));
            HeldWork work;
            bool returned = false;
            QTimer closer;
            QObject::connect(&closer, &QTimer::timeout, [&] {
                // Waits for the work to run, so that the close has something to stop; the test for
                // visibility keeps later ticks from closing the window again.
                if (work.running && window->isVisible())
                    window->close();
            });
            closer.start(10);
            auto compare = [&] {
                RunWhileResponsive([&](const std::atomic<bool>& stopRequested) { work(stopRequested); });
                returned = true;
            };
            if (programLoop) {
                // The zero timer starts the run inside exec(), where a button's handler would run.
                // Called before exec(), it would be over before the program's loop had begun.
                QTimer::singleShot(0, compare);
                QApplication::exec();
            } else {
                compare();
            }
            QVERIFY(returned);
            // Nothing in this test sets release, so the work can have ended only because a stop
            // was requested.
            QVERIFY(work.sawStop);
            QVERIFY(!window->isVisible());
        }
    }
};

// The macro's main builds the QApplication before the test object, so it already exists when the
// TApplication member is constructed.
QTEST_MAIN(MainFormTest)
#include "main_form_test.moc"
