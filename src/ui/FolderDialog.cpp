#include "ui/FolderDialog.h"

#include "platform/FileSystem.h"
#include "ui/Controls.h"

#include <QFileDialog>
#include <QWindow>

namespace FolderDialog {

std::unique_ptr<QFileDialog> make(
    QWidget* parent, const QString& title, const QString& acceptLabel, const QString& startFolder)
{
    // No widget parent: a dialog takes the style sheets of the widgets above
    // it (the notch's, where no compositor runs), which set its palette aside.
    // It stays above the parent's window as its transient.
    auto dialog = std::make_unique<QFileDialog>(nullptr, title);
    if (parent) {
        dialog->setScreen(parent->screen());
        dialog->winId();
        dialog->windowHandle()->setTransientParent(parent->window()->windowHandle());
    }
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    dialog->setLabelText(QFileDialog::Accept, acceptLabel);
    // A folder that does not exist (yet) would open the process's working folder.
    const QString start = FileSystem::existingFolderAtOrAbove(startFolder);
    if (!start.isEmpty())
        dialog->setDirectory(start);
    applyWindowLook(dialog.get());
    applyScrollBarLook(dialog.get());
    return dialog;
}

std::optional<QUrl> choose(
    QWidget* parent, const QString& title, const QString& acceptLabel, const QString& startFolder)
{
    const auto dialog = make(parent, title, acceptLabel, startFolder);
    // Once exec() has shown it: shown before, it would not be modal.
    QMetaObject::invokeMethod(
        dialog.get(),
        [d = dialog.get()] {
            d->raise();
            d->activateWindow();
        },
        Qt::QueuedConnection);
    if (dialog->exec() != QDialog::Accepted || dialog->selectedUrls().isEmpty())
        return std::nullopt;
    return dialog->selectedUrls().constFirst();
}

} // namespace FolderDialog
