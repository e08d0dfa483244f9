#include "ui/FolderDialog.h"

#include "platform/FileSystem.h"
#include "ui/Controls.h"

#include <QFileDialog>

namespace FolderDialog {

std::unique_ptr<QFileDialog> make(
    QWidget* parent, const QString& title, const QString& acceptLabel, const QString& startFolder)
{
    auto dialog = std::make_unique<QFileDialog>(parent, title);
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    dialog->setLabelText(QFileDialog::Accept, acceptLabel);
    // A folder that does not exist (yet) would open the process's working folder.
    const QString start = FileSystem::existingFolderAtOrAbove(startFolder);
    if (!start.isEmpty())
        dialog->setDirectory(start);
    applyWindowLook(dialog.get());
    return dialog;
}

std::optional<QUrl> choose(
    QWidget* parent, const QString& title, const QString& acceptLabel, const QString& startFolder)
{
    const auto dialog = make(parent, title, acceptLabel, startFolder);
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
    if (dialog->exec() != QDialog::Accepted || dialog->selectedUrls().isEmpty())
        return std::nullopt;
    return dialog->selectedUrls().constFirst();
}

} // namespace FolderDialog
