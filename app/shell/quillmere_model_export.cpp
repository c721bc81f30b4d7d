// The album export's part of the model: the running export's task.
#include "app/shell/quillmere_model.hpp"

namespace quillmere {

void QuillmereModel::cancelExport() {
    if (exportTask_) exportTask_->stop.request_stop();
}

void QuillmereModel::whenExportEnded(std::function<void()> done) {
    if (!exportTask_) return done();
    exportTask_->task.whenDone(std::move(done));
}

}  // namespace quillmere
