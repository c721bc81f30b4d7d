#include "app/shell/widgets/file_dialogs.hpp"

#include <QApplication>
#include <QFileSystemModel>
#include <QIdentityProxyModel>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <map>
#include <string_view>

#include "platform/core/locale_format.hpp"

namespace quillmere {
namespace {

// Qt texts the Czech catalogue does not have, by their English source.
class MissingQtTexts : public QTranslator {
public:
    using QTranslator::QTranslator;

    bool isEmpty() const override { return false; }

    QString translate(const char* context, const char* source, const char* disambiguation, int n) const override {
        (void)disambiguation;
        (void)n;
        static const std::map<std::pair<std::string_view, std::string_view>, const char*> texts = {
            {{"QAbstractFileIconProvider", "Folder"}, "Složka"},
            {{"QAbstractFileIconProvider", "Drive"}, "Disk"},
            {{"QAbstractFileIconProvider", "File"}, "Soubor"},
            {{"QAbstractFileIconProvider", "%1 File"}, "Soubor %1"},
            {{"QAbstractFileIconProvider", "File Folder"}, "Složka"},
            {{"QAbstractFileIconProvider", "Alias"}, "Odkaz"},
            {{"QAbstractFileIconProvider", "Shortcut"}, "Zástupce"},
        };
        if (!context || !source) return {};
        const auto found = texts.find({context, source});
        return found == texts.end() ? QString() : QString::fromUtf8(found->second);
    }
};

// Sizes and dates as the rest of the application writes them: Qt's file model writes them in the
// session's locale, which a desktop often leaves at C or English.
class CzechFileColumns : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;

    QVariant data(const QModelIndex& index, int role) const override {
        if (role == Qt::DisplayRole && (index.column() == 1 || index.column() == 3)) {
            if (auto* files = qobject_cast<QFileSystemModel*>(sourceModel())) {
                const QFileInfo info = files->fileInfo(mapToSource(index));
                if (index.column() == 1) {
                    if (info.isDir()) return QString();
                    return QString::fromStdString(platform::formatByteCount(info.size()));
                }
                return QLocale().toString(info.lastModified(), QLocale::ShortFormat);
            }
        }
        return QIdentityProxyModel::data(index, role);
    }
};

}  // namespace

void installQtCzech() {
    QLocale::setDefault(QLocale(QLocale::Czech, QLocale::CzechRepublic));
    // Translators installed later are asked first: Qt's catalogue, then the texts it lacks.
    auto* missing = new MissingQtTexts(qApp);
    QApplication::installTranslator(missing);
    auto* qtTexts = new QTranslator(qApp);
    if (qtTexts->load(QLocale(QLocale::Czech), "qtbase", "_", QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(qtTexts);
}

void prepareFileDialog(QFileDialog& dialog) {
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setProxyModel(new CzechFileColumns(&dialog));
    // A dialog is a window of its own and does not take its parent's palette; it takes the
    // application's, which follows the appearance.
    dialog.setPalette(QApplication::palette());
}

std::optional<std::filesystem::path> chooseFolder(QWidget* parent, const FolderRequest& request) {
    QFileDialog dialog(parent, request.title);
    if (!request.name.isEmpty()) dialog.setObjectName(request.name);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    prepareFileDialog(dialog);
    if (!request.accept.isEmpty()) dialog.setLabelText(QFileDialog::Accept, request.accept);
    if (!request.start.isEmpty()) dialog.setDirectory(request.start);
    dialog.setWindowModality(Qt::WindowModal);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    const QString chosen = dialog.selectedFiles().front();
    if (chosen.isEmpty()) return std::nullopt;
    return std::filesystem::path(chosen.toStdString());
}

}  // namespace quillmere
