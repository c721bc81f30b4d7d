// The album export's part of the model: its three stored options, the progress and report of a run,
// and the run itself.
#include "app/shell/quillmere_model.hpp"

#include "platform/core/localization.hpp"

namespace quillmere {

// Only a request: exportTask_ stays set until the run itself ends, so a new export is refused
// until then.
void QuillmereModel::cancelExport() {
    if (exportTask_) exportTask_->stop.request_stop();
}

void QuillmereModel::whenExportEnded(std::function<void()> done) {
    if (!exportTask_) return done();
    exportTask_->task.whenDone(std::move(done));
}

void QuillmereModel::loadExportOptions() {
    auto* settings = services_.settings;
    if (!settings) return;
    organizeExportByYearMonth_ = settings->boolean(kOrganizeByYearMonthKey, false);
    // A stored preset that is not recognised falls back to the original; without a stored choice,
    // GPS data is stripped.
    socialPreset_ = SocialExportPreset::fromRawValue(settings->string(kSocialPresetKey, ""))
                        .value_or(SocialExportPreset::original);
    stripExportGPS_ = settings->boolean(kStripGPSKey, true);
}

void QuillmereModel::setOrganizeExportByYearMonth(bool value) {
    if (organizeExportByYearMonth_ != value) {
        organizeExportByYearMonth_ = value;
        Q_EMIT organizeExportByYearMonthChanged();
    }
    // Written on every assignment, equal or not.
    if (services_.settings) (void)services_.settings->setBoolean(kOrganizeByYearMonthKey, value);
}

// The signal comes before the write, and the result of the write is dropped: if storing fails, the
// choice still holds in this model.
void QuillmereModel::setSocialPreset(SocialExportPreset value) {
    if (socialPreset_ != value) {
        socialPreset_ = value;
        Q_EMIT socialPresetChanged();
    }
    if (services_.settings) (void)services_.settings->setString(kSocialPresetKey, value.rawValue());
}

void QuillmereModel::setStripExportGPS(bool value) {
    if (stripExportGPS_ != value) {
        stripExportGPS_ = value;
        Q_EMIT stripExportGPSChanged();
    }
    if (services_.settings) (void)services_.settings->setBoolean(kStripGPSKey, value);
}

void QuillmereModel::setExportProgress(std::optional<ExportProgressCount> value) {
    exportProgress_ = value;
    Q_EMIT exportProgressChanged();
}

void QuillmereModel::setExportReport(std::optional<ExportReport> value) {
    exportReport_ = std::move(value);
    Q_EMIT exportReportChanged();
}

void QuillmereModel::startAlbumExport(const FolderEntry& entry, const std::filesystem::path& destination) {
    if (exportTask_) return;
    setError(std::nullopt);
    setExportReport(std::nullopt);
    // Has to be present before the run starts, because progress reports are ignored while it is
    // empty.
    setExportProgress(ExportProgressCount{0, 0});
    auto run = std::make_shared<ExportRun>();
    // Stored before the coroutine is called, because the run resets exportTask_ when it ends.
    // Stored afterwards, a run that ended during the call would stay here and block every later
    // export. The local pointer keeps the object alive for the assignment below.
    exportTask_ = run;
    run->task = exportAlbumOriginals(entry, destination, run->stop.get_token());
}

MainTask QuillmereModel::exportAlbumOriginals(FolderEntry entry, std::filesystem::path destination,
                                              std::stop_token stop) {
    // The options hold for the whole run, whatever the card shows meanwhile.
    AlbumExportJob job{std::move(entry), std::move(destination), organizeExportByYearMonth_,
                       SocialExportOptions{socialPreset_, stripExportGPS_, kDefaultJpegQuality}};
    platform::Executor* executor = services_.executor;
    auto alive = alive_;
    // Captures the executor and the shared cell but not the model, which may be gone when a report
    // arrives. Posting moves the update to the main executor, where the fields belong.
    ExportProgress progress = [executor, alive](int done, int total) {
        executor->post([alive, done, total] {
            // A report of 9 of 10 that is delivered after the run cleared its progress is dropped;
            // otherwise the export would appear to be running again.
            if (*alive && (*alive)->exportProgress_) (*alive)->setExportProgress(ExportProgressCount{done, total});
        });
    };
    auto running = completion<platform::Result<ExportReport>>(
        *executor, [this, job, progress, stop](std::function<void(platform::Result<ExportReport>)> done) {
            // Without an exporter the run ends as cancelled, so no error is shown.
            if (!services_.exportAlbum) return done(platform::cancellationError());
            services_.exportAlbum(job, progress, stop, std::move(done));
        });
    auto outcome = co_await running;
    // Comes before any use of a member, since the model may have been destroyed during the wait.
    if (!*alive) co_return;
    if (outcome.ok()) {
        setExportReport(std::move(outcome.value()));
    } else if (!platform::isCancellation(outcome.error())) {
        setError("Export: " + outcome.error().message);
    }
    // Slots of this signal still find the export running, so a new one cannot start from them. The
    // reset comes last because it gives up the model's hold on the run that owns this task.
    setExportProgress(std::nullopt);
    exportTask_.reset();
}


}  // namespace quillmere
