#include "platform/dialogs.h"

#include "platform/internal/file_patterns.h"
#include "platform/qt/qt_text.h"
#include "platform/qt/qt_widget.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLineEdit>
#include <QLocale>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QShowEvent>
#include <QStringList>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTreeView>

#include <algorithm>
#include <utility>
#include <vector>

namespace {

QStringList ToGlobs(const std::string& patterns)
{
    QStringList globs;
    for (const std::string& glob : WindowsPatterns(patterns))
        globs << QString::fromStdString(glob);
    return globs;
}

// Where the next dialog opens: the folder of the file last chosen, typed or
// browsed to, kept for the life of the process and written nowhere. Qt's
// own memory follows browsing only.
QString& LastFolder()
{
    static QString folder;
    return folder;
}

QString StartFolder()
{
    const QString& folder = LastFolder();
    return !folder.isEmpty() && QFileInfo(folder).isDir() ? folder : QDir::currentPath();
}

// A typed path in a folder that does not exist leaves the memory as it was.
void RememberFolderOf(const QString& chosen)
{
    QString folder = QFileInfo(chosen).absolutePath();
    if (QFileInfo(folder).isDir())
        LastFolder() = folder;
}

// The dialog's own state (view mode, column widths, sidebar, history), from
// one dialog to the next, for the life of the process only.
QByteArray& DialogState()
{
    static QByteArray state;
    return state;
}

// Qt's file dialog reads and writes its state in the user's configuration
// folder, and the program writes no file. Pointing the user-scope settings
// at a folder inside /dev/null works because that folder can never be
// created: every read finds nothing and every write fails, silently. The
// program has no settings of its own that this could lose.
void KeepDialogSettingsOffDisk()
{
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("/dev/null"));
}

// The detail view's columns, as the file system model numbers them.
enum DetailColumn { NameColumn, SizeColumn, KindColumn, DateColumn };

// The widest texts the model writes in the size and date columns, in the
// locale it writes them in: a size just under each unit's next, and a date
// of two-digit day, month and hour.
QString WidestSize()
{
    QString widest;
    int widestLength = 0;
    for (int unit = 1; unit <= 6; ++unit) {
        QString size = QLocale::system().formattedDataSize((qint64(1) << (10 * unit)) - 1);
        if (size.size() > widestLength) {
            widest = size;
            widestLength = size.size();
        }
    }
    return widest;
}

QString WidestDate()
{
    return QLocale::system().toString(QDateTime(QDate(2000, 12, 28), QTime(23, 58)), QLocale::ShortFormat);
}

// Qt's own file dialog, with two behaviours of the one the layouts were made
// for: filter patterns keep Windows' meaning, and a typed name holding a
// wildcard that names no file filters the list instead of being returned as
// the chosen file.
class OpenFileDialog : public QFileDialog {
public:
    OpenFileDialog(QWidget* parent, const AnsiString& filter) : QFileDialog(parent)
    {
        setOption(QFileDialog::DontUseNativeDialog);
        setFileMode(QFileDialog::AnyFile);
        setAcceptMode(QFileDialog::AcceptOpen);

        std::vector<std::string> parts;
        std::string rest = filter.ToUtf8();
        for (std::size_t bar; (bar = rest.find('|')) != std::string::npos; rest.erase(0, bar + 1))
            parts.push_back(rest.substr(0, bar));
        parts.push_back(rest);
        QStringList entries;
        for (std::size_t i = 0; i + 1 < parts.size(); i += 2) {
            QString entry = QString::fromStdString(parts[i]);
            if (!entry.contains(u'('))
                entry += " (" + QString::fromStdString(parts[i + 1]) + ")";
            entries << entry;
            globsByEntry_.emplace_back(entry, ToGlobs(parts[i + 1]));
        }
        if (!entries.isEmpty())
            setNameFilters(entries);
        connect(this, &QFileDialog::filterSelected, this, [this](const QString& entry) { UseEntry(entry); });
        if (!entries.isEmpty())
            UseEntry(entries.first());
    }

    QLineEdit* NameBox() const { return findChild<QLineEdit*>("fileNameEdit"); }

    // Qt sizes the size and date columns for English texts, and cuts a
    // French size ("64,0 Gio") or a date with its four-digit year. Only for a
    // dialog that restores no state: one that does keeps the user's widths.
    void FitSizeAndDateColumns()
    {
        QTreeView* view = DetailView();
        if (view == nullptr)
            return;
        view->header()->resizeSection(SizeColumn, FittedWidth(SizeColumn));
        view->header()->resizeSection(DateColumn, FittedWidth(DateColumn));
    }

    void accept() override
    {
        QLineEdit* nameBox = NameBox();
        if (nameBox != nullptr && IsFilePattern(nameBox->text().toStdString()) && !NamesAFile(nameBox->text())) {
            SetGlobs(ToGlobs(nameBox->text().toStdString()));
            return;
        }
        QFileDialog::accept();
    }

    // Return in the name box accepts while its completion list is still
    // open, and that list, a window of its own, stays open until the dialog
    // is destroyed. While any such list is open Qt ignores a window's
    // activation: the owner's, when the window manager hands it back before
    // then (as it does when a screen reader's listener slows the program
    // down), is lost, and the owner is left with no focus. Closed first, the
    // list is gone before the dialog hides.
    void done(int result) override
    {
        if (QLineEdit* nameBox = NameBox(); nameBox != nullptr && nameBox->completer() != nullptr)
            nameBox->completer()->popup()->hide();
        QFileDialog::done(result);
    }

protected:
    // The last column stretches over what the view leaves it, so the dialog
    // is made wide enough for it too, and for the scroll bar a long folder
    // brings. Done here, laid out but not yet on the screen, so that the
    // dialog is centred at its final size. A dialog that opens on its list
    // view is left as it is: the hidden detail view has no width to go by.
    void showEvent(QShowEvent* event) override
    {
        QTreeView* view = DetailView();
        if (view != nullptr && view->isVisibleTo(this) && !event->spontaneous()) {
            int missing = NeededViewWidth(view) - view->viewport()->width();
            if (!view->verticalScrollBar()->isVisible())
                missing += style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, view);
            const int widest = screen() != nullptr ? screen()->availableGeometry().width() : width();
            if (missing > 0)
                resize(std::min(width() + missing, std::max(width(), widest)), height());
        }
        QFileDialog::showEvent(event);
    }

private:
    QTreeView* DetailView() const { return findChild<QTreeView*>("treeView"); }

    // A cell as the view's style draws it: the text with its margins, and
    // never narrower than the column's heading.
    int FittedWidth(int column) const
    {
        QTreeView* view = DetailView();
        QStyleOptionViewItem cell;
        cell.initFrom(view);
        cell.features = QStyleOptionViewItem::HasDisplay;
        cell.text = column == SizeColumn ? WidestSize() : WidestDate();
        const int text = view->style()->sizeFromContents(QStyle::CT_ItemViewItem, &cell, QSize(), view).width();
        return std::max(text, view->header()->sectionSizeHint(column));
    }

    // Every shown column at its width, the last one at the width its texts
    // need rather than the width it was stretched to.
    int NeededViewWidth(QTreeView* view) const
    {
        QHeaderView* header = view->header();
        int needed = 0;
        int last = -1;
        for (int visual = 0; visual < header->count(); ++visual) {
            const int column = header->logicalIndex(visual);
            if (header->isSectionHidden(column))
                continue;
            needed += header->sectionSize(column);
            last = column;
        }
        if (last == SizeColumn || last == DateColumn)
            needed += FittedWidth(last) - header->sectionSize(last);
        return needed;
    }

    // Linux names may hold * and ?: such a name of a real file is that file.
    bool NamesAFile(const QString& typed) const { return QFileInfo::exists(directory().filePath(typed)); }

    void UseEntry(const QString& entry)
    {
        for (const auto& [text, globs] : globsByEntry_) {
            if (text == entry)
                SetGlobs(globs);
        }
    }

    // After the dialog has applied an entry's own patterns, replace them.
    void SetGlobs(const QStringList& globs)
    {
        if (auto* model = findChild<QFileSystemModel*>())
            model->setNameFilters(globs);
    }

    std::vector<std::pair<QString, QStringList>> globsByEntry_;
};

}  // namespace

bool TOpenDialog::Execute()
{
    KeepDialogSettingsOffDisk();
    OpenFileDialog dialog(QtWidget(owner_), Filter);
    dialog.setWindowTitle(ToQString(Title));
    dialog.setDefaultSuffix(ToQString(DefaultExt));
    // The state holds a folder too: the program's own choice comes after.
    if (!DialogState().isEmpty())
        dialog.restoreState(DialogState());
    else
        dialog.FitSizeAndDateColumns();
    dialog.setDirectory(StartFolder());
    if (QLineEdit* nameBox = dialog.NameBox())
        nameBox->setText(ToQString(FileName));
    const bool confirmed = dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty();
    DialogState() = dialog.saveState();
    if (!confirmed)
        return false;
    FileName = FromQString(dialog.selectedFiles().first());
    RememberFolderOf(dialog.selectedFiles().first());
    return true;
}
