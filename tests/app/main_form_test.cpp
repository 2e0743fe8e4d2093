#include "app/main_form.h"
#include "platform/application.h"
#include "platform/background_work.h"
#include "platform/exception.h"
#include "platform/qt/qt_widget.h"

#include "tests/temp_dir.h"

#include <QAccessible>
#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace {

// Answers the modal dialogs as they come up: a path is typed into the file
// dialog's name box and confirmed, nullopt cancels. Each answer may first
// type patterns that must leave the dialog open.
class DialogAnswers {
public:
    struct Answer {
        std::optional<QString> path;
        QStringList patternsFirst = {};
    };

    explicit DialogAnswers(std::vector<Answer> answers) : answers_(std::move(answers))
    {
        QObject::connect(&timer_, &QTimer::timeout, [this] { Step(); });
        timer_.start(10);
    }

    int Answered() const { return answered_; }
    bool PatternsKeptDialogOpen() const { return patternsKeptOpen_; }

private:
    void Step()
    {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr || dialog == last_ || answered_ >= static_cast<int>(answers_.size()))
            return;
        last_ = dialog;
        const Answer& answer = answers_[static_cast<std::size_t>(answered_++)];
        titles.push_back(dialog->windowTitle());
        auto* nameBox = dialog->findChild<QLineEdit*>("fileNameEdit");
        initialNames.push_back(nameBox->text());
        for (const QString& pattern : answer.patternsFirst) {
            nameBox->setText(pattern);
            QTest::keyClick(nameBox, Qt::Key_Return);
            patternsKeptOpen_ = patternsKeptOpen_ && dialog->isVisible();
        }
        if (!answer.path) {
            dialog->reject();
            return;
        }
        nameBox->setText(*answer.path);
        QTest::keyClick(nameBox, Qt::Key_Return);
    }

    std::vector<Answer> answers_;
    QTimer timer_;
    QPointer<QFileDialog> last_;  // a dialog built later may reuse the address
    int answered_ = 0;
    bool patternsKeptOpen_ = true;

public:
    QStringList titles;
    QStringList initialNames;
};

QStringList ReportOf(const TCForm& form)
{
    QStringList lines;
    for (int i = 0; i < form.CRichEdit->Lines->Count(); ++i)
        lines << QString::fromStdString(form.CRichEdit->Lines->Strings(i).ToUtf8());
    return lines;
}

QString TextOf(const TEdit* edit) { return QString::fromStdString(edit->Text().ToUtf8()); }

const QRegularExpression StartLine("^Comparaison commencée à \\d\\d:\\d\\d:\\d\\d");
const QRegularExpression EndLine("^Comparaison terminée à \\d\\d:\\d\\d:\\d\\d");

// A form of the test's own, to prove how layouts are bound.
class SmallForm : public TForm {
public:
    TButton* Button = nullptr;
    void ButtonClick(TObject*) { throw Exception(AnsiString("Erreur \xE9vit\xE9" "e")); }

    explicit SmallForm(const std::string& layout) { ReadLayoutText(layout); }

protected:
    const char* ClassName() const override { return "TSmallForm"; }
    void Publish(Publisher& publisher) override
    {
        publisher.Component("Button", Button);
        publisher.Handler("ButtonClick", this, &SmallForm::ButtonClick);
    }
};

std::string SmallLayout(const std::string& handler, const std::string& component = "Button")
{
    return "object Small: TSmallForm\n  ClientWidth = 100\n  ClientHeight = 50\n  object " + component +
           ": TButton\n    Width = 80\n    Height = 30\n    TabOrder = 0\n    OnClick = " + handler + "\n  end\nend\n";
}

// Counts the paint events a widget gets.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++count;
        return false;
    }
};

// Work that runs until the test lets it end or it is asked to stop.
struct HeldWork {
    std::atomic<bool> running = false;
    std::atomic<bool> release = false;
    bool sawStop = false;

    void operator()(const std::atomic<bool>& stopRequested)
    {
        running = true;
        while (!release && !stopRequested)
            std::this_thread::yield();
        sawStop = stopRequested;
    }
};

}  // namespace

class MainFormTest : public QObject {
    Q_OBJECT

private:
    TApplication application_;
    std::unique_ptr<TCForm> form_;
    std::unique_ptr<TempDir> dir_;

    void Click() { QTest::mouseClick(QtWidget(form_->CompareButton->Widget()), Qt::LeftButton); }

private slots:
    void initTestCase() { Application->Initialize(); }

    void init()
    {
        dir_ = std::make_unique<TempDir>();
        form_ = std::make_unique<TCForm>();
        form_->Show();
        QVERIFY(QTest::qWaitForWindowExposed(QtWidget(form_->Widget())));
    }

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
            QVERIFY2(geometry.right() < 104, qPrintable(QString::number(geometry.right())));
        }
        QCOMPARE(QtWidget(form_->FirstFile->Widget())->y(), 64);
        QCOMPARE(QtWidget(form_->SecondFile->Widget())->y(), 96);
        QCOMPARE(QtWidget(form_->Widget())->font().family(), "MS Sans Serif");
        QCOMPARE(QFontInfo(QtWidget(form_->Widget())->font()).family(), "Liberation Sans");
    }

    void tabMovesThroughTheControlsInOrderAndEnterClicks()
    {
        QList<QWidget*> expected = {QtWidget(form_->CRichEdit->Widget()), QtWidget(form_->DisplayLine1->Widget()),
                                    QtWidget(form_->DisplayLine2->Widget()), QtWidget(form_->CompareButton->Widget())};
        for (QWidget* next : expected) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), next);
        }
        DialogAnswers answers({{std::nullopt}});
        QTest::keyClick(QtWidget(form_->CompareButton->Widget()), Qt::Key_Return);
        QCOMPARE(answers.Answered(), 1);
    }

    void carriesAccessibleNames()
    {
        QCOMPARE(QAccessible::queryAccessibleInterface(QtWidget(form_->CompareButton->Widget()))->text(QAccessible::Name),
                 "Comparer");
        QCOMPARE(QtWidget(form_->DisplayLine1->Widget())->accessibleName(), "Premier fichier");
        QCOMPARE(QtWidget(form_->DisplayLine2->Widget())->accessibleName(), "Deuxième fichier");
        QVERIFY(!QtWidget(form_->CRichEdit->Widget())->accessibleName().isEmpty());
    }

    void reportsIdenticalFilesInThreeLines()
    {
        std::string first = dir_->Write("a.bin", "same bytes");
        std::string second = dir_->Write("b", "same bytes");
        // What was typed into the path lines is overwritten before use.
        form_->DisplayLine1->SetText("/typed/by/hand");
        DialogAnswers answers({{QString::fromStdString(first)}, {QString::fromStdString(second)}});
        Click();

        QCOMPARE(answers.titles, QStringList({"Choisissez un PREMIER fichier", "Choisissez un SECOND fichier"}));
        QCOMPARE(answers.initialNames, QStringList({"*.*", "*.*"}));
        QCOMPARE(TextOf(form_->DisplayLine1), QString::fromStdString(first));
        QCOMPARE(TextOf(form_->DisplayLine2), QString::fromStdString(second));
        QStringList report = ReportOf(*form_);
        QCOMPARE(report.size(), 3);
        QVERIFY2(StartLine.match(report[0]).hasMatch(), qPrintable(report[0]));
        QCOMPARE(report[1], "Il n'y a aucune différence entre les fichiers");
        QVERIFY2(EndLine.match(report[2]).hasMatch(), qPrintable(report[2]));
    }

    void listsTenDifferencesThenStopsAfterTheSizeLine()
    {
        std::string first = dir_->Write("Ωmega é", std::string(20, 'a'));
        std::string second = dir_->Write("second", std::string(30, 'b'));
        DialogAnswers answers({{QString::fromStdString(first)}, {QString::fromStdString(second)}});
        Click();

        QStringList report = ReportOf(*form_);
        QCOMPARE(report.size(), 14);
        QCOMPARE(report[1], "Les fichiers sont de taille différente");
        QCOMPARE(report[2], "Les octets 0 sont différents :97 <-> 98");
        QCOMPARE(report[11], "Les octets 9 sont différents :97 <-> 98");
        QCOMPARE(report[12], "Arrêt après 10 différences");
        QCOMPARE(TextOf(form_->DisplayLine1), QString::fromStdString(first));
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
        QCOMPARE(TextOf(form_->DisplayLine1), QString::fromStdString(first));
        QCOMPARE(TextOf(form_->DisplayLine2), "old second");
        QCOMPARE(ReportOf(*form_), QStringList({"old report"}));
    }

    void acceptsATypedMissingFileAndReportsOnlyStartAndEnd()
    {
        std::string existing = dir_->Write("existing", "x");
        DialogAnswers answers({{QString::fromStdString(dir_->Path("missing"))}, {QString::fromStdString(existing)}});
        Click();
        QStringList report = ReportOf(*form_);
        QCOMPARE(report.size(), 2);
        QVERIFY(StartLine.match(report[0]).hasMatch());
        QVERIFY(EndLine.match(report[1]).hasMatch());
    }

    void typedWildcardsFilterInsteadOfChoosing()
    {
        std::string first = dir_->Write("Makefile", "same");
        std::string second = dir_->Write("other.txt", "same");
        DialogAnswers answers({{QString::fromStdString(first), {"*.*", "*.txt"}}, {QString::fromStdString(second)}});
        Click();
        QVERIFY(answers.PatternsKeptDialogOpen());
        QCOMPARE(TextOf(form_->DisplayLine1), QString::fromStdString(first));
        QCOMPARE(ReportOf(*form_).size(), 3);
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
        QTest::mouseClick(QtWidget(small.Button->Widget()), Qt::LeftButton);
        QTest::mouseClick(QtWidget(small.Button->Widget()), Qt::LeftButton);
        const QString expected = QApplication::applicationName() + ": Erreur évitée";
        QCOMPARE(shown, QStringList({expected, expected}));
    }

    void refusesALayoutThatNamesWhatTheFormLacks()
    {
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
        QObject::connect(&step, &QTimer::timeout, [&] {
            if (!work.running || work.release)
                return;
            if (paintsBefore < 0) {
                buttonEnabled = button->isEnabled();
                if (QApplication::overrideCursor() != nullptr)
                    cursor = QApplication::overrideCursor()->shape();
                QTest::mouseClick(button, Qt::LeftButton);
                QTest::keyClicks(line, "typed");
                paintsBefore = paints.count;
                window->update();
            } else if (paints.count > paintsBefore) {
                work.release = true;
            }
        });
        step.start(10);
        RunWhileResponsive([&](const std::atomic<bool>& stopRequested) { work(stopRequested); });
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();

        QVERIFY(!buttonEnabled);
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
        QVERIFY(QtWidget(form_->CompareButton->Widget())->isEnabled());
    }

    void closingTheWindowDuringAComparisonStopsItAndEndsTheProgram()
    {
        QWidget* window = QtWidget(form_->Widget());
        // The close alone stops the work; with the program's loop running,
        // that loop ends too, once the handler has returned.
        for (bool programLoop : {false, true}) {
            window->show();
            QVERIFY(QTest::qWaitForWindowExposed(window));
            HeldWork work;
            bool returned = false;
            QTimer closer;
            QObject::connect(&closer, &QTimer::timeout, [&] {
                if (work.running && window->isVisible())
                    window->close();
            });
            closer.start(10);
            auto compare = [&] {
                RunWhileResponsive([&](const std::atomic<bool>& stopRequested) { work(stopRequested); });
                returned = true;
            };
            if (programLoop) {
                QTimer::singleShot(0, compare);
                QApplication::exec();
            } else {
                compare();
            }
            QVERIFY(returned);
            QVERIFY(work.sawStop);
            QVERIFY(!window->isVisible());
        }
    }
};

QTEST_MAIN(MainFormTest)
#include "main_form_test.moc"
