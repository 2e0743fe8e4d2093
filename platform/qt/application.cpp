#include "platform/application.h"

#include "platform/exception.h"
#include "platform/forms.h"

#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QTranslator>

#include <cerrno>
#include <cstdio>

TApplication* Application = nullptr;


namespace {

// The toolkit keeps pointers to these for as long as it runs.
int argumentCount = 1;
char* arguments[] = {program_invocation_name, nullptr};

void ShowMessage(const std::exception& error)
{
    if (QApplication::instance() == nullptr) {
        std::fprintf(stderr, "%s\n", error.what());
        return;
    }
    QMessageBox::critical(QApplication::activeWindow(), QApplication::applicationName(), QString::fromUtf8(error.what()));
}

}  // namespace

struct TApplication::Toolkit {
    QApplication application{argumentCount, arguments};
};

TApplication::TApplication() { Application = this; }

TApplication::~TApplication()
{
    forms_.clear();
    toolkit_.reset();
    Application = nullptr;
}

void TApplication::Initialize()
{
    // Tests bring their own toolkit instance.
    if (QApplication::instance() == nullptr)
        toolkit_ = std::make_unique<Toolkit>();

    QGuiApplication::setDesktopFileName(COMPARER_DESKTOP_ID);
    // The id's last part names the application: the window class, which the
    // desktop entry's StartupWMClass must match, and the error box's title.
    QApplication::setApplicationName(QStringLiteral(COMPARER_DESKTOP_ID).section(u'.', -1));

    // The icon theme's icon for the id, else the one built into the program.
    QIcon builtInIcon;
    for (const QFileInfo& file : QDir(QStringLiteral(":/icon")).entryInfoList(QDir::Files))
        builtInIcon.addFile(file.filePath());
    QApplication::setWindowIcon(QIcon::fromTheme(COMPARER_DESKTOP_ID, builtInIcon));

    auto* translator = new QTranslator(QApplication::instance());
    if (translator->load(QLocale(), "qt", "_", QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(translator);
}

void TApplication::Run()
{
    if (forms_.empty())
        return;
    forms_.front()->Show();
    QApplication::exec();
}

void TApplication::ShowException(const std::exception& error) { ShowMessage(error); }

void TApplication::HandleException(const std::exception& error) { ShowMessage(error); }
