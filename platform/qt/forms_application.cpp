#include "platform/forms.h"

#include "platform/run_time.h"

#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QTranslator>

#include <cerrno>
#include <cstdio>

namespace {

// The toolkit keeps pointers to these for as long as it runs.
int argumentCount = 1;
char* arguments[] = {program_invocation_name, nullptr};

}  // namespace

struct TApplication::Toolkit {
    QApplication application{argumentCount, arguments};
};

void TApplication::ToolkitDeleter::operator()(Toolkit* toolkit) const { delete toolkit; }

void TApplication::ShowMessage(const std::exception& error)
{
    if (QApplication::instance() == nullptr) {
        std::fprintf(stderr, "%s\n", error.what());
        return;
    }
    QMessageBox::critical(QApplication::activeWindow(), QApplication::applicationName(), QString::fromUtf8(error.what()));
}

void TApplication::Initialize()
{
    // Tests bring their own toolkit instance.
    if (QApplication::instance() == nullptr)
        toolkit_.reset(new Toolkit);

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
