/*
 * Runs one command of a photo library tool: it checks the arguments, opens the library and prints
 * tab-separated records or a summary in Czech. Control goes from runPhotoLibraryTool to Tool::run,
 * which validates the argument shape, settles access and opens the shared library_ before it hands
 * over to a command method, so the command methods index their arguments and use library_ without
 * checking again. Import is the longest path: paths are collected, stripped of duplicates and
 * library files, paired into live photos and then added in batches, one transaction per batch.
 * Edits go through performChangesAndWait, while problems travel back as exit codes or as
 * exceptions that the entry function turns into a failure.
 */
#include "platform/photos/photo_library_tool.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <string_view>

#include "platform/core/error.hpp"
#include "platform/core/text.hpp"
#include "platform/core/type_registry.hpp"
#include "platform/photos/demo_library.hpp"
#include "platform/photos/library.hpp"
#include "platform/photos/media_metadata.hpp"

namespace platform::photos {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// Help prints this text to the normal output, while usage() prints it to the error output after
// the message. It is plain text that nothing derives from the code, so a change to `known`,
// checkUsage or the dispatch in run() has to be repeated here.
constexpr std::string_view kUsage =
    "Použití:\n"
    "  photo-library import [--album NÁZEV] CESTA...\n"
    "  photo-library list [albums|assets]\n"
    "  photo-library album create NÁZEV [--in SLOŽKA]\n"
    "  photo-library folder create NÁZEV\n"
    "  photo-library favorite ID...\n"
    "  photo-library trash [list|restore ID...|empty]\n"
    "  photo-library demo\n"
    "  photo-library access [allow|deny|reset]\n"
    "\n"
    "Knihovna: $QUILLMERE_PHOTO_LIBRARY, jinak „Photo Library“ ve složce obrázků.\n";

// Text that reaches the terminal: paths and arguments may hold bytes that are not UTF-8.
std::string shownPath(const fs::path& path) { return platform::repairUtf8(path.native()); }
std::string shown(std::string_view text) { return platform::repairUtf8(text); }
// Names, titles and messages as they are printed: one record per line whatever they hold, and nothing that
// the terminal would take as a command.
std::string printable(std::string_view text) { return platform::escapeControlCharacters(text); }

// Formats a moment in UTC, or a dash when there is none. An ordinary date such as "2024-01-02
// 03:04:05 UTC" takes 23 characters plus the terminator, well within the buffer.
std::string dateText(const std::optional<Date>& date) {
    if (!date) return "—";
    // floor rounds towards the past, which keeps the time of day non-negative before 1970 too: one
    // second before the epoch gives day -1 and 23:59:59, shown as 1969-12-31 23:59:59. A plain
    // duration cast would round towards zero and give a negative time.
    auto days = floor<std::chrono::days>(*date);
    year_month_day ymd{days};
    hh_mm_ss<seconds> time{floor<seconds>(*date - days)};
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u %02d:%02d:%02d UTC", int(ymd.year()), unsigned(ymd.month()),
                  unsigned(ymd.day()), int(time.hours().count()), int(time.minutes().count()),
                  int(time.seconds().count()));
    return buffer;
}

// Holds the state of a single run. library_ starts empty and is filled by openLibrary, so help,
// usage errors and the access command finish without a library.
class Tool {
public:
    // Keeps references to the context and its streams, so the context must outlive the tool; in
    // runPhotoLibraryTool it is the caller's argument and does.
    Tool(const ToolContext& context) : out_(context.out), err_(context.err), context_(context) {}

    // The order of the steps matters: the name and the argument shape are checked before the
    // library is opened, so a mistyped command neither asks for access nor creates a library
    // folder.
    int run(const std::vector<std::string>& args) {
        if (args.empty()) return usage("Chybí příkaz.");
        const std::string& command = args[0];
        std::vector<std::string> rest(args.begin() + 1, args.end());
        if (command == "help" || command == "--help" || command == "-h") {
            out_ << kUsage;
            return kToolSuccess;
        }
        // A name added here also needs a branch in checkUsage and one in the dispatch below.
        // Without the first, checkUsage accepts whatever arguments it gets; without the second,
        // the command falls through to demoCommand at the end.
        static const std::set<std::string, std::less<>> known = {"import", "list", "album", "folder",
                                                                  "favorite", "trash", "demo", "access"};
        if (!known.contains(command)) return usage("Neznámý příkaz „" + shown(command) + "“.");
        if (int rc = checkUsage(command, rest); rc != kToolSuccess) return rc;
        // Access is decided without opening the library, which would itself ask for it.
        if (command == "access") return accessCommand(rest);
        // Only the commands that add something make a library where there is none yet.
        const bool creates = command == "import" || command == "album" || command == "folder" || command == "demo";
        // From here on library_ is set and has opened without error, which the command methods
        // rely on. A command that only reads or changes existing items passes
        // LibraryCreation::never.
        if (int rc = openLibrary(creates ? LibraryCreation::whenMissing : LibraryCreation::never); rc != kToolSuccess)
            return rc;
        if (command == "import") return importCommand(rest);
        if (command == "list") return listCommand(rest);
        if (command == "album") return albumCreate(rest);
        if (command == "folder") return folderCreate(rest);
        if (command == "favorite") return favoriteCommand(rest);
        if (command == "trash") return trashCommand(rest);
        // The names in `known` other than demo have returned by now, so demo is what remains.
        return demoCommand();
    }

private:
    int usage(const std::string& message) {
        err_ << "photo-library: " << printable(message) << "\n" << kUsage;
        return kToolUsage;
    }
    int failure(const std::string& message) {
        err_ << "photo-library: " << printable(message) << "\n";
        return kToolFailure;
    }

    // Argument shapes, checked before the library is opened.
    int checkUsage(const std::string& command, const std::vector<std::string>& a) {
        if (command == "import") {
            std::size_t paths = 0;
            // Mirrors the parsing loop in importCommand, and the two must stay in step. For
            // "--album Léto a.jpg -- --b.jpg" the title is skipped, a.jpg counts as one path, and
            // "--" at index 3 of 5 arguments adds 5 - 3 - 1 = 1, so there are 2 paths.
            for (std::size_t i = 0; i < a.size(); ++i) {
                if (a[i] == "--album") {
                    // Guarantees that a title follows the option, which lets importCommand read
                    // the next argument without a bounds check. The title is taken as it stands,
                    // even when it begins with dashes.
                    if (i + 1 >= a.size() || a[i + 1].empty()) return usage("Volba --album potřebuje název alba.");
                    ++i;
                } else if (a[i] == "--") {
                    paths += a.size() - i - 1;
                    break;
                } else if (a[i].starts_with("--")) {
                    return usage("Neznámá volba „" + shown(a[i]) + "“.");
                } else {
                    ++paths;
                }
            }
            if (paths == 0) return usage("Chybí soubory nebo složky k importu.");
        } else if (command == "list") {
            if (a.size() > 1 || (a.size() == 1 && a[0] != "albums" && a[0] != "assets"))
                return usage("Příkaz list přijímá jen „albums“ nebo „assets“.");
        } else if (command == "album") {
            // The size is tested first, so a[0], a[2] and a[3] are read only when they exist.
            // Three arguments are refused, because --in without a folder name says nothing.
            bool ok = (a.size() == 2 || (a.size() == 4 && a[2] == "--in" && !a[3].empty())) && a[0] == "create";
            if (!ok) return usage("Použití: photo-library album create NÁZEV [--in SLOŽKA]");
            if (a[1].empty()) return usage("Název alba nesmí být prázdný.");
        } else if (command == "folder") {
            if (a.size() != 2 || a[0] != "create") return usage("Použití: photo-library folder create NÁZEV");
            if (a[1].empty()) return usage("Název složky nesmí být prázdný.");
        } else if (command == "favorite") {
            if (a.empty()) return usage("Chybí identifikátory položek.");
        } else if (command == "trash") {
            // "restore" needs at least one identifier: alone it has size 1 and matches neither the
            // list/empty form nor the restore form.
            bool ok = a.empty() || (a.size() == 1 && (a[0] == "list" || a[0] == "empty")) ||
                      (a.size() >= 2 && a[0] == "restore");
            if (!ok) return usage("Použití: photo-library trash [list|restore ID...|empty]");
        } else if (command == "demo") {
            if (!a.empty()) return usage("Příkaz demo nemá žádné argumenty.");
        } else if (command == "access") {
            bool ok = a.empty() || (a.size() == 1 && (a[0] == "allow" || a[0] == "deny" || a[0] == "reset"));
            if (!ok) return usage("Použití: photo-library access [allow|deny|reset]");
        }
        return kToolSuccess;
    }

    // Settles access first and constructs the library afterwards, returning an exit code with the
    // reason already printed. Access is requested only from the undecided state, so an earlier
    // refusal is reported without asking again.
    int openLibrary(LibraryCreation creation) {
        // Running the tool is the user's own request for access; a refused or restricted state stays.
        auto status = Library::authorizationStatus(AccessLevel::readWrite);
        if (status == AuthorizationStatus::notDetermined) {
            // The answer comes through a callback, which the promise turns into something this
            // thread can wait for. The wait is limited to 30 seconds, so a request that stays
            // unanswered ends the command with a message instead of hanging it.
            std::promise<AuthorizationStatus> answer;
            auto future = answer.get_future();
            Library::requestAuthorization(AccessLevel::readWrite,
                                          [&answer](AuthorizationStatus s) { answer.set_value(s); });
            if (future.wait_for(seconds(30)) != std::future_status::ready)
                return failure("Přístup ke knihovně fotek se nepodařilo získat.");
            status = future.get();
        }
        if (!accessGranted(status))
            return failure("Přístup ke knihovně fotek není povolen.");
        // Constructing the library does not by itself report success, so openStatus is asked
        // before a command method touches library_.
        library_.emplace(Library::defaultLibraryFolder(), creation);
        // The error names the folder or the catalog.
        if (auto s = library_->openStatus(); !s) return failure(s.error().message);
        return kToolSuccess;
    }

    // ---- import ----

    struct Candidate {
        fs::path path;
        std::optional<fs::path> pairedVideo;  // the video of a live photo
        std::uint64_t photoSubtypes = 0;
    };
    // A path with the reason to show for it. The same type serves for skipped files, which make
    // the import end with failure, and for notes, which do not.
    struct Skip {
        std::string path;
        std::string reason;
    };

    // Judges by the extension alone, without reading the file, which makes it a cheap filter ahead
    // of readMediaMetadata. extension() includes the dot, so "photo.jpg" yields ".jpg" and
    // substr(1) gives "jpg"; no extension, or a lone trailing dot, is shorter than 2 characters
    // and gives false.
    static bool hasType(const fs::path& path, std::string_view parent) {
        std::string ext = path.extension().string();
        if (ext.size() < 2) return false;
        auto uti = platform::typeForFilenameExtension(ext.substr(1));
        return uti && platform::typeConforms(*uti, parent);
    }

    // A link met inside a folder being imported. A file link is followed (what it shows is the file), and
    // one that leads out of the folder is noted; a folder link is not followed, since it may lead anywhere,
    // back into the folder too.
    void collectLink(const fs::path& link, const fs::path& root, std::vector<fs::path>& files,
                     std::vector<Skip>& skipped, std::vector<Skip>& notes) {
        std::error_code ec;
        // read_symlink gives the target as written in the link, for the messages only. When it
        // fails, a question mark stands in and the checks continue, since the next call sets ec
        // anew.
        const fs::path target = fs::read_symlink(link, ec);
        const std::string shownTarget = ec ? std::string("?") : shownPath(target);
        // status follows the link, so the checks below concern what it leads to. A dead link may
        // show as an error or as a status of not found, and both are handled alike.
        const auto status = fs::status(link, ec);
        if (ec || !fs::exists(status)) {
            skipped.push_back({shownPath(link), "Odkaz vede na „" + shownTarget + "“, který neexistuje."});
            return;
        }
        if (fs::is_directory(status)) {
            skipped.push_back({shownPath(link), "Odkaz na složku (vede na „" + shownTarget +
                                                    "“) nebyl procházen: odkazy na složky se při importu neprocházejí."});
            return;
        }
        if (!fs::is_regular_file(status)) {
            skipped.push_back({shownPath(link), "Není to obyčejný soubor."});
            return;
        }
        std::error_code rootError, fileError;
        const fs::path canonicalRoot = fs::weakly_canonical(root, rootError);
        const fs::path canonicalFile = fs::weakly_canonical(link, fileError);
        // Compares whole path components after links are resolved. With the root /a/pics, the file
        // /a/pics2/x.jpg differs at the second component and counts as outside, although a
        // comparison of plain text prefixes would put it inside. If either path cannot be
        // resolved, the link counts as outside and gets a note.
        const bool inside =
            !rootError && !fileError &&
            std::mismatch(canonicalRoot.begin(), canonicalRoot.end(), canonicalFile.begin(), canonicalFile.end()).first ==
                canonicalRoot.end();
        if (!inside)
            notes.push_back({shownPath(link), "Odkaz vede mimo složku (na „" + shownPath(canonicalFile) +
                                                  "“); importuje se soubor, na který ukazuje."});
        // The link's own path is kept, not its target, so sorting and live photo pairing go by the
        // name and folder of the link. importableFiles later resolves it and drops it if the same
        // file was already taken.
        files.push_back(link);
    }

    // Turns one path from the command line into files. What the user names directly is treated
    // more freely than what is met inside a folder: status follows links, so a named link to a
    // folder is walked, and a named hidden file is accepted.
    void collect(const fs::path& root, std::vector<fs::path>& files, std::vector<Skip>& skipped,
                 std::vector<Skip>& notes) {
        std::error_code ec;
        auto status = fs::status(root, ec);
        if (ec || !fs::exists(status)) {
            skipped.push_back({shownPath(root), "Soubor nebo složka neexistuje."});
            return;
        }
        if (fs::is_regular_file(status)) {
            files.push_back(root);
            return;
        }
        if (!fs::is_directory(status)) {
            skipped.push_back({shownPath(root), "Není to obyčejný soubor."});
            return;
        }
        std::vector<fs::path> found;
        // Subfolders closed to this user are passed over without an entry in the skipped list. The
        // error_code form reports other problems through ec instead of an exception, so one bad
        // folder does not end the whole import.
        fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
        if (ec) {
            skipped.push_back({shownPath(root), "Složku nelze přečíst."});
            return;
        }
        for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (ec) {
                skipped.push_back({shownPath(it->path()), "Složku nelze přečíst."});
                break;
            }
            const fs::path& p = it->path();
            // Hidden files and folders (".DS_Store", ".thumbnails", ...) are never photos of the user.
            if (p.filename().native().starts_with(".")) {
                // Must come before the loop's increment, which would otherwise step into the
                // hidden folder and visit its contents.
                if (it->is_directory(ec)) it.disable_recursion_pending();
                continue;
            }
            std::error_code typeError;
            // The link test has to come first, because is_regular_file follows links and would
            // accept a linked file without the note for one that leads outside. A real folder
            // matches none of the three branches: the iterator enters it by itself, while folder
            // links are not entered without the follow option.
            if (it->is_symlink(typeError)) collectLink(p, root, found, skipped, notes);
            else if (it->is_regular_file(typeError)) found.push_back(p);
            else if (!it->is_directory(typeError)) skipped.push_back({shownPath(p), "Není to obyčejný soubor."});
        }
        // Directory order is unspecified, so sorting makes the import order repeatable. Each root
        // is sorted separately and the roots keep their order from the command line.
        std::sort(found.begin(), found.end());
        files.insert(files.end(), found.begin(), found.end());
    }

    // A photo and a short video of the same name in the same folder become one live photo.
    std::vector<Candidate> pairLivePhotos(const std::vector<fs::path>& files) {
        std::map<std::pair<fs::path, std::string>, std::vector<std::size_t>> byStem;
        for (std::size_t i = 0; i < files.size(); ++i)
            byStem[{files[i].parent_path(), platform::toLower(shownPath(files[i].stem()))}].push_back(i);
        // Three lists parallel to `files`: the index of a photo's video, whether a video has been
        // absorbed into a pair, and the subtypes read from a paired photo.
        std::vector<std::optional<std::size_t>> videoOf(files.size());
        std::vector<bool> consumed(files.size(), false);
        std::vector<std::uint64_t> photoSubtypes(files.size(), 0);
        for (const auto& [key, members] : byStem) {
            // Exactly one photo and one video of the name; other files beside them (sidecars) do not count.
            std::vector<std::size_t> images, movies;
            for (std::size_t m : members) {
                if (hasType(files[m], "public.image")) images.push_back(m);
                else if (hasType(files[m], "public.movie")) movies.push_back(m);
            }
            // An ambiguous name is left unpaired. IMG_1.HEIC, IMG_1.JPG and IMG_1.MOV give two
            // images and one movie, so the three files become three separate candidates.
            if (images.size() != 1 || movies.size() != 1) continue;
            const std::size_t photo = images.front(), video = movies.front();
            // The content is read only for names that passed the cheap test above. A file that
            // cannot be read here is not skipped: both files stay separate candidates, and the
            // creation request decides about each.
            auto photoMeta = readMediaMetadata(files[photo], shownPath(files[photo].filename()));
            auto videoMeta = readMediaMetadata(files[video], shownPath(files[video].filename()));
            if (!photoMeta || !videoMeta || photoMeta->mediaType != media_type::image ||
                videoMeta->mediaType != media_type::video || videoMeta->duration > kLivePhotoMaxVideoDuration)
                continue;
            videoOf[photo] = video;
            consumed[video] = true;
            photoSubtypes[photo] = photoMeta->subtypes;
        }
        std::vector<Candidate> out;
        for (std::size_t i = 0; i < files.size(); ++i) {
            // A video that belongs to a pair travels with its photo; without this check it would
            // also be imported as an asset of its own.
            if (consumed[i]) continue;
            Candidate c{files[i], std::nullopt, photoSubtypes[i]};
            if (videoOf[i]) c.pairedVideo = files[*videoOf[i]];
            out.push_back(std::move(c));
        }
        return out;
    }

    std::optional<AssetCollection> albumById(const std::string& id) {
        return library_->fetchAssetCollections(std::vector<std::string>{id}).first();
    }

    // Stays silent when the import fits into one batch. On a terminal the carriage return rewrites
    // the same line and `last` ends it with a newline; elsewhere each call writes its own line, so
    // a log holds no carriage returns.
    void progress(std::size_t done, std::size_t total, bool last) {
        if (total <= kImportBatchSize) return;
        if (context_.errIsTerminal) {
            err_ << "\rImportuji: " << done << " z " << total << (last ? "\n" : "") << std::flush;
        } else {
            err_ << "Importuji: " << done << " z " << total << "\n";
        }
    }

    // The files to import: the same file named twice (directly and through its folder) is imported once.
    // Files of the library itself (its catalog and stored originals) are never imported into it.
    std::vector<fs::path> importableFiles(const std::vector<fs::path>& files, std::vector<Skip>& skipped) {
        std::error_code libraryError;
        const fs::path libraryFolder = fs::weakly_canonical(library_->folder(), libraryError);
        // Tests whether the library folder is a component prefix of the file, as collectLink does
        // for its root. If the library folder could not be resolved there is nothing to compare
        // with, and the test is off.
        auto insideLibrary = [&](const fs::path& canonical) {
            if (libraryError) return false;
            auto [l, c] = std::mismatch(libraryFolder.begin(), libraryFolder.end(), canonical.begin(), canonical.end());
            return l == libraryFolder.end();
        };
        std::set<fs::path> seen;
        std::vector<fs::path> unique;
        for (const auto& f : files) {
            std::error_code ec;
            // The resolved path is used only as the key for comparison: a.jpg, ./a.jpg and a link
            // to it give one key. The path that came first is the one kept in the result, with its
            // original spelling. If resolving fails, the path itself serves as the key.
            fs::path key = fs::weakly_canonical(f, ec);
            if (ec) key = f;
            if (!ec && insideLibrary(key)) {
                skipped.push_back({shownPath(f), "Soubor patří knihovně fotek."});
                continue;
            }
            if (seen.insert(key).second) unique.push_back(f);
        }
        return unique;
    }

    // What one batch reports back from the change block. importCommand adds it to the totals after
    // the transaction succeeds, so a failed batch does not count as imported.
    struct ImportBatch {
        std::vector<Skip> skips;
        std::size_t imported = 0;
        std::optional<std::string> createdAlbum;
    };

    // Requests the creation of the candidates from `start` to `end` and their addition to the album (or to a new
    // album of that title).
    void requestImportBatch(LibraryChanges& changes, const std::vector<Candidate>& candidates, std::size_t start,
                            std::size_t end, const std::optional<std::string>& albumTitle,
                            const std::optional<AssetCollection>& album, ImportBatch& batch) {
        // The count and the skips start afresh, so they describe this run of the block alone.
        batch.skips.clear();
        batch.imported = 0;
        std::vector<ObjectPlaceholder> placeholders;
        for (std::size_t i = start; i < end; ++i) {
            const Candidate& c = candidates[i];
            auto request = changes.creationRequestForAssetFromFile(c.path);
            if (!request) {
                // A refused file is recorded and the rest of the batch goes on; it gets no
                // placeholder, so it is not added to the album either.
                batch.skips.push_back({shownPath(c.path), request.error().message});
                continue;
            }
            if (c.pairedVideo) {
                // The photo is kept even when its video is refused: it stays an ordinary photo and
                // the video is listed as skipped. On success the bits read from the photo are
                // passed along with the live bit, so photoHDR (2) and photoLive (8) give 10. A
                // pair counts as one imported item.
                if (auto s = request->addResource(ResourceType::pairedVideo, *c.pairedVideo); s)
                    request->setMediaSubtypes(c.photoSubtypes | media_subtype::photoLive);
                else
                    batch.skips.push_back({shownPath(*c.pairedVideo), s.error().message});
            }
            placeholders.push_back(request->placeholderForCreatedAsset());
            ++batch.imported;
        }
        // Also prevents an empty new album when each file of the batch was refused; a later batch
        // can still create it.
        if (!albumTitle || placeholders.empty()) return;
        if (album) {
            auto change = changes.changeRequest(*album);
            if (!change)
                throw ErrorException(makeError(kPhotosErrorDomain, photos_error::changeNotSupported,
                                               "Do alba nelze přidávat."));
            change->addAssets(placeholders);
        } else {
            auto created = changes.creationRequestForAssetCollection(*albumTitle);
            created.addAssets(placeholders);
            // The album is created in the same transaction as its first photos and known so far
            // only by its placeholder. The identifier lets importCommand fetch it and pass it to
            // later batches, which would otherwise each create another album of the same title.
            batch.createdAlbum = created.placeholderForCreatedAssetCollection()->localIdentifier;
        }
    }

    void printImportSummary(std::size_t imported, const std::optional<std::string>& albumTitle,
                            const std::optional<AssetCollection>& album, const std::vector<Skip>& skipped,
                            const std::vector<Skip>& notes) {
        out_ << "Importováno: " << imported << "\n";
        if (album && albumTitle)
            out_ << "Album: " << printable(*albumTitle) << " (" << album->localIdentifier << ")\n";
        out_ << "Přeskočeno: " << skipped.size() << "\n";
        for (const auto& s : skipped) out_ << "  " << printable(s.path) << ": " << printable(s.reason) << "\n";
        if (!notes.empty()) {
            out_ << "Odkazy mimo složku: " << notes.size() << "\n";
            for (const auto& n : notes) out_ << "  " << printable(n.path) << ": " << printable(n.reason) << "\n";
        }
    }

    // Prepares everything first and then imports batch by batch. Batches already committed stay in
    // the library when a later one fails or the user interrupts.
    int importCommand(const std::vector<std::string>& a) {
        std::optional<std::string> albumTitle;
        std::vector<fs::path> roots;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (a[i] == "--album") {
                // Reading the next argument is valid because checkUsage has refused an --album
                // without a title. If the option is repeated, the last title wins.
                albumTitle = shown(a[++i]);
            } else if (a[i] == "--") {
                // The inner loop uses up the remaining arguments, so names that begin with dashes
                // become paths and the outer loop ends as well.
                for (++i; i < a.size(); ++i) roots.emplace_back(a[i]);
            } else {
                roots.emplace_back(a[i]);
            }
        }

        std::optional<AssetCollection> album;
        if (albumTitle) {
            std::vector<AssetCollection> matches;
            for (const auto& c : library_->fetchAssetCollections(AssetCollectionType::album,
                                                                 AssetCollectionSubtype::albumRegular))
                if (c.localizedTitle && platform::canonicallyEqual(*c.localizedTitle, *albumTitle)) matches.push_back(c);
            // Resolved before any file is examined, so an ambiguous title stops the command with
            // the library unchanged. When no album matches, `album` stays empty and the first
            // batch with an accepted file creates it.
            if (matches.size() > 1) return failure("Alb s názvem „" + *albumTitle + "“ je víc; import neproběhl.");
            if (!matches.empty()) album = matches.front();
        }

        std::vector<fs::path> files;
        std::vector<Skip> skipped;
        std::vector<Skip> notes;
        for (const auto& root : roots) collect(root, files, skipped, notes);
        // Duplicates must go before pairing. Naming both a folder and a photo in it lists that
        // photo twice; pairLivePhotos would then see two images of one name and leave the live
        // photo unpaired.
        std::vector<Candidate> candidates = pairLivePhotos(importableFiles(files, skipped));

        std::size_t imported = 0;
        std::size_t done = 0;
        bool failed = false;
        bool interrupted = false;
        const std::size_t total = candidates.size();
        for (std::size_t start = 0; start < total; start += kImportBatchSize) {
            // Checked between batches, so a batch that has begun is finished or fails as a whole.
            // A null pointer means the caller offers no interruption.
            if (context_.interrupted != nullptr && context_.interrupted->load()) {
                interrupted = true;
                break;
            }
            // The last batch may be shorter. If the batch size were 50, 120 candidates would give
            // the ranges 0-50, 50-100 and 100-120, with `end` exclusive.
            const std::size_t end = std::min(total, start + kImportBatchSize);
            ImportBatch batch;
            Status status = library_->performChangesAndWait([&](LibraryChanges& changes) {
                requestImportBatch(changes, candidates, start, end, albumTitle, album, batch);
            });
            done = end;
            if (!status) {
                // The batch's transaction failed whole: none of its files is in the library.
                for (std::size_t i = start; i < end; ++i)
                    skipped.push_back({shownPath(candidates[i].path), "Import selhal: " + status.error().message});
                failed = true;
                progress(done, total, true);
                break;
            }
            imported += batch.imported;
            skipped.insert(skipped.end(), batch.skips.begin(), batch.skips.end());
            if (batch.createdAlbum) {
                // The album can be fetched now that the transaction is done; from here on the
                // following batches take the branch that adds to an existing album. If it cannot
                // be found, the import stops rather than create a second one.
                album = albumById(*batch.createdAlbum);
                if (!album) {
                    failed = true;
                    err_ << "photo-library: Nové album nelze najít.\n";
                    break;
                }
            }
            progress(done, total, end == total);
        }

        printImportSummary(imported, albumTitle, album, skipped, notes);
        if (interrupted) {
            // Counts candidates, so a live photo is one item here. Stopped before the third batch
            // in the example of 120 and 50, done is 100 and 20 remain.
            out_ << "Import byl přerušen; " << (total - done) << " souborů nebylo importováno.\n";
            return kToolFailure;
        }
        // One skipped file is enough for a failure code, even if the others were imported, so a
        // script can tell that something was left out. Notes about links do not affect it.
        return failed || !skipped.empty() ? kToolFailure : kToolSuccess;
    }

    // ---- list ----

    static std::string flagsOf(const Asset& a) {
        std::vector<std::string> flags;
        if (a.favorite) flags.push_back("oblíbená");
        if (a.hidden) flags.push_back("skrytá");
        if (a.sourceType == source_type::cloudShared) flags.push_back("sdílená");
        if (a.mediaSubtypes & media_subtype::photoLive) flags.push_back("živá fotka");
        if (a.mediaSubtypes & media_subtype::photoScreenshot) flags.push_back("snímek obrazovky");
        if (a.mediaSubtypes & media_subtype::videoScreenRecording) flags.push_back("záznam obrazovky");
        if (a.burstIdentifier) flags.push_back(a.representsBurst ? "série (hlavní)" : "série");
        std::string text;
        // The separator goes before each flag except the first, which is recognised by the text
        // still being empty.
        for (const auto& f : flags) text += (text.empty() ? "" : ", ") + f;
        return text.empty() ? "—" : text;
    }

    static const char* mediaTypeText(MediaType t) {
        switch (t) {
            case MediaType::image: return "foto";
            case MediaType::video: return "video";
            case MediaType::audio: return "zvuk";
            default: return "neznámé";
        }
    }

    // Widens the fetch to hidden assets and to each source type, so the listing shows items that
    // favorite or trash could otherwise refer to without being seen.
    void listAssets() {
        FetchOptions options;
        options.includeHiddenAssets = true;
        options.includeAssetSourceTypes = source_type::all;
        options.sortByCreationDateDescending = true;
        auto assets = library_->fetchAssets(options);
        out_ << "Položky (" << assets.count() << "):\n";
        for (const Asset& a : assets) {
            auto resources = library_->resources(a);
            std::string name = resources.empty() ? "—" : resources.front().originalFilename;
            out_ << a.localIdentifier << "\t" << mediaTypeText(a.mediaType) << "\t" << dateText(a.creationDate) << "\t"
                 << a.pixelWidth << "×" << a.pixelHeight << "\t" << flagsOf(a) << "\t" << printable(name) << "\n";
        }
    }

    // Prints an album with its item count, or a folder followed by its children two spaces deeper.
    // A Collection that is not an album is taken as a CollectionList; std::get would throw for
    // anything else.
    void listCollection(const Collection& c, int depth) {
        std::string indent(std::size_t(depth) * 2, ' ');
        const std::string title = printable(localizedTitleOf(c).value_or("—"));
        if (const auto* album = std::get_if<AssetCollection>(&c)) {
            out_ << indent << album->localIdentifier << "\talbum\t" << title << "\t"
                 << library_->fetchAssets(*album).count() << "\n";
            return;
        }
        const auto& folder = std::get<CollectionList>(c);
        out_ << indent << folder.localIdentifier << "\tsložka\t" << title << "\n";
        // The folder's own line is already printed when this is tested: folders at depths 0 to 64
        // are expanded, and one at depth 65 is shown without its contents.
        if (depth > 64) return;  // the catalog forbids cycles; stay finite whatever it holds
        for (const Collection& child : library_->fetchCollections(folder)) listCollection(child, depth + 1);
    }

    void listAlbums() {
        out_ << "Alba a složky:\n";
        for (const Collection& c : library_->fetchTopLevelUserCollections()) listCollection(c, 0);
        FetchOptions sharedOnly;
        sharedOnly.includeAssetSourceTypes = source_type::cloudShared;
        auto shared = library_->fetchAssetCollections(AssetCollectionType::album, AssetCollectionSubtype::albumCloudShared,
                                                      sharedOnly);
        out_ << "Sdílená alba:\n";
        for (const AssetCollection& album : shared)
            out_ << album.localIdentifier << "\tsdílené album\t" << printable(album.localizedTitle.value_or("—")) << "\t"
                 << library_->fetchAssets(album).count() << "\n";
    }

    // Without an argument both conditions hold, so albums are printed first and assets after them.
    int listCommand(const std::vector<std::string>& a) {
        if (a.empty() || a[0] == "albums") listAlbums();
        if (a.empty() || a[0] == "assets") listAssets();
        return kToolSuccess;
    }

    // ---- albums and folders ----

    void allFolders(const std::optional<CollectionList>& in, std::vector<CollectionList>& out, int depth) {
        auto children = in ? library_->fetchCollections(*in) : library_->fetchTopLevelUserCollections();
        for (const Collection& c : children) {
            if (const auto* folder = std::get_if<CollectionList>(&c)) {
                out.push_back(*folder);
                if (depth < 64) allFolders(*folder, out, depth + 1);
            }
        }
    }

    // A folder named by its local identifier or by its title (which must then be unique).
    std::variant<CollectionList, std::string> findFolder(const std::string& name) {
        // An identifier takes precedence over a title, so a folder whose title is shared with
        // others can still be chosen. The variant carries either the folder or a message ready for
        // failure().
        auto byId = library_->fetchCollectionLists(std::vector<std::string>{name}).first();
        if (byId) return *byId;
        std::vector<CollectionList> folders, matches;
        allFolders(std::nullopt, folders, 0);
        for (const auto& f : folders)
            if (f.localizedTitle && platform::canonicallyEqual(*f.localizedTitle, name)) matches.push_back(f);
        if (matches.empty()) return "Složka „" + name + "“ neexistuje.";
        if (matches.size() > 1) return "Složek s názvem „" + name + "“ je víc; zadejte její identifikátor.";
        return matches.front();
    }

    int albumCreate(const std::vector<std::string>& a) {
        const std::string title = shown(a[1]);
        std::optional<CollectionList> folder;
        if (a.size() == 4) {
            // The folder is looked up before the change block, so an unknown or ambiguous name
            // ends the command before an album is requested.
            auto found = findFolder(shown(a[3]));
            if (auto* message = std::get_if<std::string>(&found)) return failure(*message);
            folder = std::get<CollectionList>(found);
        }
        std::string id;
        Status status = library_->performChangesAndWait([&](LibraryChanges& changes) {
            auto album = changes.creationRequestForAssetCollection(title);
            auto placeholder = *album.placeholderForCreatedAssetCollection();
            // The identifier is copied out of the block because it is printed afterwards, once the
            // status confirms that the album exists.
            id = placeholder.localIdentifier;
            if (folder) {
                auto change = changes.changeRequest(*folder);
                if (!change)
                    throw ErrorException(makeError(kPhotosErrorDomain, photos_error::changeNotSupported,
                                                   "Do složky nelze přidávat."));
                // The placement is requested in the same block as the album, through its
                // placeholder, since the album cannot be fetched before the changes are done.
                change->addChildCollections(std::vector<ObjectPlaceholder>{placeholder});
            }
        });
        if (!status) return failure("Album nelze vytvořit: " + status.error().message);
        out_ << "Album vytvořeno: " << printable(title) << "\t" << id << "\n";
        return kToolSuccess;
    }

    int folderCreate(const std::vector<std::string>& a) {
        const std::string title = shown(a[1]);
        std::string id;
        Status status = library_->performChangesAndWait([&](LibraryChanges& changes) {
            auto folder = changes.creationRequestForCollectionList(title);
            id = folder.placeholderForCreatedCollectionList()->localIdentifier;
        });
        if (!status) return failure("Složku nelze vytvořit: " + status.error().message);
        out_ << "Složka vytvořena: " << printable(title) << "\t" << id << "\n";
        return kToolSuccess;
    }

    // ---- favourites and trash ----

    int favoriteCommand(const std::vector<std::string>& ids) {
        auto assets = library_->fetchAssets(ids);
        std::set<std::string> found;
        std::vector<Asset> list;
        for (const Asset& asset : assets) {
            found.insert(asset.localIdentifier);
            list.push_back(asset);
        }
        for (const auto& id : ids)
            if (!found.contains(id)) return failure("Položka „" + shown(id) + "“ neexistuje; nic nebylo změněno.");
        for (const auto& asset : list)
            if (!asset.canPerform(AssetEditOperation::properties))
                return failure("Položku „" + asset.localIdentifier + "“ nelze měnit; nic nebylo změněno.");
        Status status = library_->performChangesAndWait([&](LibraryChanges& changes) {
            for (const auto& asset : list)
                if (auto change = changes.changeRequest(asset)) change->setFavorite(true);
        });
        if (!status) return failure("Oblíbené nelze označit: " + status.error().message);
        out_ << "Označeno jako oblíbené: " << list.size() << "\n";
        return kToolSuccess;
    }

    int trashCommand(const std::vector<std::string>& a) {
        if (a.empty() || a[0] == "list") {
            auto trashed = library_->trashedAssets();
            out_ << "Nedávno smazané (" << trashed.size() << "):\n";
            for (const auto& t : trashed) {
                auto resources = library_->resources(t.asset);
                out_ << t.asset.localIdentifier << "\t" << mediaTypeText(t.asset.mediaType) << "\tsmazáno "
                     << dateText(t.deletionDate) << "\tvyprší " << dateText(t.expiryDate) << "\t"
                     << printable(resources.empty() ? "—" : resources.front().originalFilename) << "\n";
            }
            return kToolSuccess;
        }
        if (a[0] == "empty") {
            // Counted before emptying, because afterwards there is nothing left to count.
            std::size_t count = library_->trashedAssets().size();
            if (auto s = library_->emptyTrash(); !s) return failure("Koš nelze vysypat: " + s.error().message);
            out_ << "Trvale smazáno: " << count << "\n";
            return kToolSuccess;
        }
        // Only "restore" gets this far, and checkUsage has made sure that at least one identifier
        // follows it. The identifiers are compared with the present trash before the library is
        // asked to restore, so one wrong identifier leaves the others in the trash too.
        std::vector<std::string> ids(a.begin() + 1, a.end());
        std::set<std::string> inTrash;
        for (const auto& t : library_->trashedAssets()) inTrash.insert(t.asset.localIdentifier);
        for (const auto& id : ids)
            if (!inTrash.contains(id))
                return failure("Položka „" + shown(id) + "“ není mezi nedávno smazanými; nic nebylo obnoveno.");
        if (auto s = library_->restoreTrashedAssets(ids); !s) return failure("Položky nelze obnovit: " + s.error().message);
        out_ << "Obnoveno: " << ids.size() << "\n";
        return kToolSuccess;
    }

    static const char* accessText(AuthorizationStatus status) {
        // The switch has no default, which lets a compiler with that warning enabled point out a
        // state added later. The return after it covers values outside the listed ones.
        switch (status) {
            case AuthorizationStatus::notDetermined: return "nerozhodnuto";
            case AuthorizationStatus::restricted: return "omezeno systémem";
            case AuthorizationStatus::denied: return "zamítnuto";
            case AuthorizationStatus::authorized: return "povoleno";
            case AuthorizationStatus::limited: return "povoleno částečně";
        }
        return "nerozhodnuto";
    }

    int accessCommand(const std::vector<std::string>& a) {
        if (!a.empty()) {
            // checkUsage lets through three words, so the last case is "reset". It stores the
            // undecided state, and the next command that opens the library requests access again.
            const auto wanted = a[0] == "allow"  ? AuthorizationStatus::authorized
                                : a[0] == "deny" ? AuthorizationStatus::denied
                                                 : AuthorizationStatus::notDetermined;
            if (auto s = Library::setAuthorizationStatus(wanted); !s)
                return failure("Přístup ke knihovně nelze uložit: " + s.error().message);
        }
        // The status is read back instead of echoing the word given, because the environment
        // variable may override what was just stored.
        out_ << "Přístup ke knihovně Fotky: " << accessText(Library::authorizationStatus(AccessLevel::readWrite)) << "\n";
        // getenv returns null for an unset variable, so that is tested before the first character
        // is read. A variable set to an empty value prints no notice.
        if (std::getenv("PHOTO_LIBRARY_AUTHORIZATION") && *std::getenv("PHOTO_LIBRARY_AUTHORIZATION"))
            out_ << "(Proměnná PHOTO_LIBRARY_AUTHORIZATION přepisuje uloženou volbu.)\n";
        return kToolSuccess;
    }

    int demoCommand() {
        auto summary = createDemoLibrary(*library_);
        if (!summary) return failure("Ukázkovou knihovnu nelze vytvořit: " + summary.error().message);
        out_ << "Ukázková knihovna vytvořena v „" << printable(shownPath(library_->folder())) << "“.\n"
             << "Fotky: " << summary->photos << ", videa: " << summary->videos << ", alba: " << summary->albums
             << ", složky: " << summary->folders << ", sdílená alba: " << summary->sharedAlbums << "\n";
        return kToolSuccess;
    }

    std::ostream& out_;
    std::ostream& err_;
    // A reference, so the interruption flag and the terminal setting are read from the caller's
    // own object during the import.
    const ToolContext& context_;
    // Optional because the library is built late, in openLibrary, after access has been granted.
    // The command methods dereference it without a test.
    std::optional<Library> library_;
};

}  // namespace

// The boundary for exceptions: an error thrown inside a command becomes one line on the error
// output and kToolFailure. ErrorException has its own handler because its text is taken from
// error().message; other standard exceptions use what(). Exceptions of other types pass on to the
// caller.
int runPhotoLibraryTool(const std::vector<std::string>& arguments, const ToolContext& context) {
    Tool tool(context);
    try {
        return tool.run(arguments);
    } catch (const ErrorException& e) {
        context.err << "photo-library: " << printable(e.error().message) << "\n";
    } catch (const std::exception& e) {
        context.err << "photo-library: " << printable(std::string_view(e.what())) << "\n";
    }
    return kToolFailure;
}

}  // namespace platform::photos
