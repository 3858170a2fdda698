// SPDX-License-Identifier: GPL-3.0-or-later
// tessary-compose: saves a composite from the command line, without a window, by running the
// editor's own save job on a job manifest or on a list of photos.

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "editor/editor_engine.h"
#include "editor/layer_state.h"
#include "editor/save_job.h"
#include "engine/platform/system_memory.h"
#include "job/job.h"
#include "job/stack_mode.h"
#include "job/tessary_error.h"
#include "job/version.h"

namespace {

// The help text; the choices of --format and --white-edges come from their tables.
std::string usage() {
    // A text of 31 characters is padded with one space to 32, so a gap always remains before the
    // description. At 32 characters or more the description moves to the next line, behind 32
    // spaces.
    const auto option = [](std::string text, std::string_view what) {
        // Descriptions start in column 33, on a line of their own after a long option.
        text = text.size() < 32 ? text.append(32 - text.size(), ' ')
                                : text + "\n" + std::string(32, ' ');
        return text + std::string(what) + "\n";
    };
    // The choices of --format and --white-edges are built from the tables that parseChoice()
    // searches, so a new row there shows up here by itself. The words listed for --mode and
    // --align are plain text and have to be kept in step with stackModes and alignmentModels by
    // hand.
    return std::string(
               "Usage: tessary-compose JOB.json [options]\n"
               "       tessary-compose --job FILE [options]\n"
               "       tessary-compose [options] --out FILE PHOTO PHOTO...\n"
               "\n"
               "Blends the photos of a job into one composite and saves it at full resolution.\n"
               "\n"
               "A job manifest is any file given with --job, or a lone argument ending in .json.\n"
               "With a job manifest and without --out, the composite is saved like \"Save to "
               "Lightroom\":\n"
               "into the manifest's folder under the suggested name (numbered when that name is "
               "taken),\n"
               "and the saved path is written into the manifest's receipt file. With --out it is "
               "saved\n"
               "at FILE and the receipt is written too. Photos given without a manifest are each "
               "named\n"
               "by their file name; they need --out and no receipt is written.\n"
               "\n"
               "Options:\n"
               "  --job FILE                    the job manifest (a file of any name)\n") +
           option("  --format " + Choices::commandLineNames(OutputFormats::table, "|"),
                  "output format (default tiff: 16-bit TIFF)") +
           option("  --white-edges " + Choices::commandLineNames(WhiteEdgeFills::table, "|"),
                  "fill white frame edges: not at all (default), from the reference") +
           std::string(
               "                                photo, or by extending nearby pixels\n"
               "  --reference N                 photo N (0-based position in the job) is the "
               "reference\n"
               "                                photo; it sets the canvas size with --white-edges "
               "reference\n"
               "  --align [similarity|homography]\n"
               "                                align the photos onto the reference photo (else "
               "the\n"
               "                                first photo) before blending: shift, rotation and\n"
               "                                scale (default), or a full perspective map; a "
               "photo\n"
               "                                that cannot be aligned is named on standard "
               "error\n"
               "                                and blended as it is\n"
               "  --reference-in-blend          the reference photo also takes part in the blend\n"
               "                                (by default it only fills the gaps)\n"
               "  --mode mean|median|clipped|lighten|darken|focus|fuse|hdr\n"
               "                                how the photos are combined at each pixel: the\n"
               "                                opacity-weighted mean (default), the weighted "
               "median,\n"
               "                                the mean without outliers, the brightest or the "
               "darkest;\n"
               "                                or merged: each place from the photos in which it "
               "is\n"
               "                                sharpest (focus) or best exposed (fuse), or the\n"
               "                                bracketed exposures as one image of the whole "
               "range\n"
               "                                (hdr; a DNG keeps the values above white)\n"
               "  --match-exposure              scale each photo to the reference photo's (else "
               "the\n"
               "                                first photo's) exposure before combining; not "
               "with\n"
               "                                focus and fuse\n"
               "  --kappa K                     with --mode clipped: values further than K robust\n"
               "                                standard deviations from the median are left out\n"
               "                                (default 2.5, 1 to 10)\n"
               "  --opacity N=PERCENT           opacity of photo N, 0 to 100 (repeatable); other "
               "photos\n"
               "                                keep the default stack 100, 80, 70, ... down to 5\n"
               "  --out FILE                    save at FILE instead of the suggested name\n"
               "  --replace                     with --out: replace FILE if it exists (otherwise "
               "refused)\n"
               "  --help                        show this text\n"
               "  --version                     show the version\n"
               "\n"
               "Prints the saved file's path on standard output and progress on standard error. "
               "Exits\n"
               "with status 1 and the reason on standard error when anything fails.\n");
}

// Thrown for a command line that cannot be run; the text is printed as it is.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// What the command line said, each value checked only on its own. Whether the values fit each
// other and the job is decided later by validate(), and layersFor() then lays them over the
// manifest's settings. An empty optional means the option was not given, which is different from
// being given with a default value.
struct Options {
    std::vector<std::string> positional;
    OutputFormat format = OutputFormat::tiff;
    WhiteEdgeFill whiteEdges = WhiteEdgeFill::off;
    // Kept as wide as it was parsed, so that a huge number is still compared correctly with the
    // photo count in validate(); only after that is it narrowed to int.
    std::optional<long long> reference;
    bool referenceInBlend = false;
    // Empty leaves the alignment as LayerState::initial() set it up from the manifest.
    std::optional<AlignmentModel> align;
    // Keyed by photo number, so a second --opacity for the same photo replaces the first.
    std::map<long long, double> opacities;
    // Not handed on as a whole: layersFor() takes the mode only with modeGiven, exposure matching
    // only when it is on, and kappa in any case.
    StackSettings stack;
    bool modeGiven = false;  // --mode was given: it overrides the manifest's "mode"
    // Needed because the value alone cannot tell: --kappa 2.5 equals the default, yet must still
    // be refused outside the clipped mode.
    bool kappaGiven = false;
    std::optional<std::filesystem::path> out;
    bool replace = false;
    std::optional<std::filesystem::path> job;
    bool help = false;
    bool version = false;
};

// std::stoll stops at the first character it cannot use and reports in used how many it read, so
// the whole text counts as a number only when used equals its length. "12abc" gives 12 with used 2
// of 5 and is refused; "-1" is read completely but fails the sign test. Empty, non-numeric and
// overflowing text makes stoll throw, which ends in the same usage error.
long long parseIndex(const std::string& text, const std::string& option) {
    std::size_t used = 0;
    long long value = -1;
    try {
        value = std::stoll(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used == 0 || used != text.size() || value < 0)
        throw UsageError(option + " needs a photo number (0, 1, ...), not \"" + text + "\".");
    return value;
}

// The whole of text as a decimal number in [low, high], or the usage error named by need.
double parseNumber(const std::string& text, double low, double high, const std::string& need) {
    std::size_t used = 0;
    double value = -1;
    try {
        value = std::stod(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    // The range test is written as a negation because std::stod also reads "nan". Every comparison
    // with NaN is false, so this form refuses it, while value < low || value > high would let it
    // through.
    if (used == 0 || used != text.size() || !(value >= low && value <= high))
        throw UsageError(need + ", not \"" + text + "\".");
    return value;
}

// Both ends are allowed, and 0 takes the photo out of the composite. The number stands alone:
// "40%" is refused, because stod reads 2 of its 3 characters.
double parsePercent(const std::string& text, const std::string& option) {
    return parseNumber(text, 0, 100, option + " needs a percentage from 0 to 100");
}

// The limits come from the constants but the message spells them out, so a change to either
// constant needs the text changed too.
double parseKappa(const std::string& text) {
    return parseNumber(text, minimumKappa, maximumKappa, "--kappa needs a number from 1 to 10");
}

// The value of a choice given by its command-line name.
template <class Row, std::size_t n>
auto parseChoice(const std::array<Row, n>& table, const std::string& option,
                 const std::string& name) {
    // The member pointer picks the column of the table that is compared with name, and the return
    // type follows from the value the table holds. A name that is not found never returns: the
    // error lists every name in the table.
    if (auto value = Choices::find(table, &Row::commandLineName, name)) return *value;
    throw UsageError(option + " is " + Choices::commandLineNames(table) + ", not \"" + name +
                     "\".");
}

// A word after --align that names no photo: no folder, no extension, no such file. It was
// meant as a placement kind ("affine"), which is refused naming the kinds there are.
bool looksLikeAModel(const std::string& word) {
    std::error_code ignored;
    // "affine" passes when no such file exists, while "photo.tif" and "./affine" do not, because a
    // dot or slash marks a path. The link itself is examined rather than its target, so a dangling
    // link still counts as a file, and the error_code form keeps an unreadable path from throwing
    // here.
    return !word.empty() && word[0] != '-' && word.find_first_of("./") == std::string::npos &&
           !std::filesystem::exists(std::filesystem::symlink_status(word, ignored));
}

// Splits at the first equals sign: "1=40" stores 40 for photo 1. With "=40" the photo number is
// empty, which parseIndex() refuses. Whether photo 1 exists is not known yet; validate() checks
// that against the job.
void parseOpacity(const std::string& text, Options& options) {
    const std::size_t equals = text.find('=');
    if (equals == std::string::npos)
        throw UsageError("--opacity needs N=PERCENT, for example --opacity 1=40.");
    options.opacities[parseIndex(text.substr(0, equals), "--opacity")] =
        parsePercent(text.substr(equals + 1), "--opacity");
}

// Reads the words once from left to right, so a repeated option overrides its earlier value. Only
// errors visible in a single word or its value are thrown here, since the manifest has not been
// loaded at this point.
Options parseArguments(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        // Takes the next word and moves the loop past it, so a branch may call this only once per
        // option. The word is taken whatever it looks like: in "--reference -1" the -1 reaches
        // parseIndex(), which refuses it with its own message.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw UsageError(argument + " needs a value.");
            return argv[++i];
        };
        if (argument == "--help" || argument == "-h") {
            options.help = true;
        } else if (argument == "--version") {
            options.version = true;
        } else if (argument == "--job") {
            options.job = std::filesystem::path(value());
        } else if (argument == "--format") {
            options.format = parseChoice(OutputFormats::table, argument, value());
        } else if (argument == "--white-edges") {
            options.whiteEdges = parseChoice(WhiteEdgeFills::table, argument, value());
        } else if (argument == "--reference") {
            options.reference = parseIndex(value(), "--reference");
        } else if (argument == "--align") {
            // The model is optional: a following photo or option is not taken for it.
            options.align = AlignmentModel::similarity;
            // In "--align homography a.tif" the next word is found in the table and skipped. In
            // "--align a.tif b.tif" it is not, so similarity stays in force and a.tif is read as a
            // photo on the next turn of the loop.
            if (i + 1 < argc) {
                if (const auto model = Choices::find(
                        alignmentModels, &AlignmentModelInfo::commandLineName, argv[i + 1])) {
                    options.align = *model;
                    ++i;
                } else if (looksLikeAModel(argv[i + 1])) {
                    // Called only for its exception: the lookup above has just failed on the same
                    // table, so this always throws and names the valid kinds.
                    parseChoice(alignmentModels, argument, argv[i + 1]);
                }
            }
        } else if (argument == "--reference-in-blend") {
            options.referenceInBlend = true;
        } else if (argument == "--mode") {
            options.stack.mode = parseChoice(stackModes, argument, value());
            options.modeGiven = true;
        } else if (argument == "--match-exposure") {
            options.stack.matchExposure = true;
        } else if (argument == "--kappa") {
            options.stack.kappa = parseKappa(value());
            options.kappaGiven = true;
        } else if (argument == "--opacity") {
            parseOpacity(value(), options);
        } else if (argument == "--out") {
            options.out = std::filesystem::path(value());
        } else if (argument == "--replace") {
            options.replace = true;
        } else if (argument == "--") {
            // Everything after "--" is a photo or manifest, even when it starts with a dash. This
            // uses up the remaining words, so the outer loop ends as well.
            for (++i; i < argc; ++i) options.positional.push_back(argv[i]);
        } else if (argument.size() > 1 && argument[0] == '-') {
            // A lone "-" does not get here, because of the length test; it is kept as a positional
            // argument.
            throw UsageError("Unknown option " + argument + ".");
        } else {
            options.positional.push_back(argument);
        }
    }
    return options;
}

// Judges by the extension alone, without opening the file, and ignores case, so JOB.JSON counts
// too. A manifest under another name has to be given with --job.
bool isManifestPath(const std::string& path) {
    std::string extension = std::filesystem::path(path).extension().string();
    // std::tolower is defined only for unsigned char values and EOF; a plain char may be negative
    // for bytes outside ASCII, hence the cast.
    for (char& c : extension) c = char(std::tolower((unsigned char)c));
    return extension == ".json";
}

// Photos without a manifest: each is its own original, named by its file name.
Manifest manifestOfPhotos(const std::vector<std::string>& paths) {
    Manifest manifest;
    for (const std::string& path : paths) {
        // The path is made absolute and tidied as text only: "a/../b.tif" becomes b.tif in the
        // current folder. Nothing is opened, so a missing photo is not noticed until its size is
        // measured.
        const std::string absolute = std::filesystem::absolute(path).lexically_normal().string();
        manifest.inputs.push_back(
            {absolute, std::filesystem::path(path).filename().string(), absolute, std::nullopt});
    }
    return manifest;
}

// Every refusal that needs no decoding, in the order a reader checks the command line.
void validate(const Options& options, const Manifest& manifest) {
    // Signed, so that it compares with the parsed photo numbers without a sign conversion.
    const long long count = (long long)manifest.inputs.size();
    if (count < 2) throw TessaryError("Tessary needs at least two photos.");
    // Only the upper end needs a test, since parseIndex() has already refused negative numbers. In
    // a job of 3 photos, 3 is refused and the message offers 0 to 2.
    auto checkIndex = [&](long long index, const std::string& option) {
        if (index >= count)
            throw UsageError(option + " " + std::to_string(index) + " is not a photo of the job" +
                             " (photos are numbered 0 to " + std::to_string(count - 1) + ").");
    };
    if (options.reference) checkIndex(*options.reference, "--reference");
    for (const auto& [index, percent] : options.opacities) checkIndex(index, "--opacity");
    if (options.whiteEdges == WhiteEdgeFill::reference && !options.reference)
        throw UsageError("--white-edges reference needs --reference N.");
    if (options.replace && !options.out) throw UsageError("--replace needs --out.");
    // The mode in effect: the command line's, else the manifest's.
    const StackMode mode =
        options.modeGiven ? options.stack.mode : manifest.mode.value_or(StackMode::mean);
    // Judged by the mode in effect, so --kappa also goes with a manifest whose own mode is
    // clipped, without --mode being repeated.
    if (options.kappaGiven && mode != StackMode::clipped)
        throw UsageError("--kappa needs --mode clipped.");
    // Here too the mode may come from the manifest, which is why the message names it: the user
    // may not have typed it.
    if (options.stack.matchExposure && StackModes::info(mode).exposures == ExposureScaling::never)
        throw UsageError("--match-exposure does not go with --mode " +
                         std::string(StackModes::info(mode).commandLineName) + ".");
}

// The choices of the command line; sizes are measured afterwards, once nothing is refused.
LayerState layersFor(const Options& options, const Manifest& manifest) {
    // The manifest's mode and alignment, unless the command line gives its own.
    LayerState layers = LayerState::initial(manifest, {});
    // Written whether or not the option was given, so without --white-edges the fill is off
    // whatever initial() chose. The gaps-only setting below is overwritten in the same way.
    layers.whiteEdgeFill = options.whiteEdges;
    // validate() has already bounded the number by the count of photos, so narrowing it to int
    // keeps its value.
    if (options.reference) layers.referenceIndex = int(*options.reference);
    layers.referenceOnlyForGaps = !options.referenceInBlend;
    if (options.modeGiven) layers.stack.mode = options.stack.mode;
    // Copied even without --kappa; then it is the default of StackSettings.
    layers.stack.kappa = options.stack.kappa;
    // The option can only switch matching on. Without it the setting stays as initial() left it,
    // rather than being forced off.
    if (options.stack.matchExposure) layers.stack.matchExposure = true;
    // Giving --align both turns alignment on and chooses its kind, replacing what the manifest
    // asked for; without it neither is touched.
    if (options.align) {
        layers.alignPhotos = true;
        layers.alignmentModel = *options.align;
    }
    // Only the photos named are overridden; the rest keep their opacity from the default stack.
    for (const auto& [index, percent] : options.opacities)
        layers.opacityOverrides[int(index)] = percent;
    return layers;
}

// Appends one size per photo in manifest order, so that a position in sourceSizes is also the
// photo's number. It must therefore run only once for a given LayerState. The first photo gives
// the initial size; front() relies on validate() having refused jobs with fewer than two photos.
void measure(LayerState& layers, const Manifest& manifest, const EditorEngine& engine) {
    for (const InputPhoto& photo : manifest.inputs)
        layers.sourceSizes.push_back(engine.sourceSize(photo));
    layers.initialSize = layers.sourceSizes.front();
}

// Gathers the format, the manifest, the blend plan and the target into one value for runSaveJob().
// With --out the target is exactly the given file; without it, the suggested name in the
// manifest's folder serves as a starting point that may be numbered.
SaveSnapshot snapshotFor(const Options& options, const Manifest& manifest, const LayerState& layers,
                         bool withReceipt) {
    SaveSnapshot snapshot;
    snapshot.format = options.format;
    snapshot.manifest = manifest;
    snapshot.plan = compositePlan(layers, manifest.inputs, std::nullopt);
    // This follows from having a manifest, not from the target: a job saved with --out still gets
    // its receipt, while a plain list of photos gets none.
    snapshot.writeReceipt = withReceipt;
    // Without reference fill the reference photo is still the one the others are aligned onto.
    if (options.reference) snapshot.plan.canvasPhoto = int(*options.reference);
    if (options.out) {
        // run() looks for an existing file before the render starts; mayReplace carries the same
        // decision on to the save itself.
        snapshot.url = std::filesystem::absolute(*options.out).lexically_normal();
        snapshot.chooseUniqueName = false;
        snapshot.mayReplace = options.replace;
    } else {
        // Reached only with a manifest, because run() demands --out for plain photos; that is why
        // the manifest's directory can be relied on here. --replace cannot be set either, since
        // validate() refuses it without --out.
        snapshot.url = std::filesystem::path(manifest.directory) /
                       suggestedFilename(manifest, snapshot.plan.reference, options.format);
        snapshot.chooseUniqueName = true;
    }
    return snapshot;
}

// The lines that say which blended photos are blended as they are, and why; nothing when all
// are aligned. A photo at opacity 0 is not named: nothing of it is in the composite.
std::string notAlignedReport(const JobAlignment& alignment, const SaveSnapshot& snapshot) {
    const Manifest& manifest = snapshot.manifest;
    const std::string& canvas = manifest.inputs.at(std::size_t(alignment.canvasPhoto)).name;
    // blendOrder and layerWeights run in parallel: entry k of one belongs to entry k of the other.
    // With order {2, 0} and weights {0.8, 0}, photo 2 is visible, photo 0 is not, and photo 1 is
    // not because it is missing from the order.
    const auto visible = [&](int index) {
        for (std::size_t k = 0; k < snapshot.plan.blendOrder.size(); ++k)
            if (snapshot.plan.blendOrder[k] == index) return snapshot.plan.layerWeights.at(k) > 0;
        return false;
    };
    std::string report;
    // When the canvas photo itself cannot be measured, no photo can be placed on it, so one line
    // stands for all of them.
    if (!alignment.canvasHasDetail) {
        report = "Cannot align onto " + canvas +
                 ": it has too little detail to measure. The photos are blended as they are.\n";
        return report;
    }
    // An empty placement marks a photo that could not be aligned. The reason given depends on
    // whether it is listed in withoutDetail; otherwise too few matches are blamed, and the canvas
    // photo is named.
    for (const auto& [index, placement] : alignment.placements)
        if (!placement && visible(index))
            report += "Cannot align " + manifest.inputs.at(std::size_t(index)).name + ": " +
                      (alignment.withoutDetail.contains(index)
                           ? std::string("it has too little detail to measure")
                           : "too few of its details match " + canvas) +
                      ". It is blended as it is.\n";
    return report;
}

// Runs from cheap to costly: the command line, the manifest and the target are checked first, then
// the photo sizes are read, and only then is anything rendered. A new check belongs as early as
// its data allows, so that a refusal does not cost a render.
int run(int argc, char** argv) {
    const Options options = parseArguments(argc, argv);
    // Comes before any demand for photos, so --help works alone, and it wins over --version. The
    // whole line has been parsed by now, however, so an unknown option beside --help is still an
    // error.
    if (options.help) {
        std::cout << usage();
        return 0;
    }
    if (options.version) {
        std::cout << "tessary-compose " << tessaryVersion << '\n';
        return 0;
    }
    if (options.job && !options.positional.empty())
        throw UsageError("Give either --job FILE or photos, not both.");
    std::optional<std::filesystem::path> manifestPath = options.job;
    // A single .json argument acts like --job. A single photo does not match and, given --out,
    // goes on to validate(), which refuses a job of one photo.
    if (options.positional.size() == 1 && isManifestPath(options.positional[0]))
        manifestPath = options.positional[0];
    if (!manifestPath && options.positional.empty())
        throw UsageError("Give a job manifest or photos.");
    const bool fromManifest = manifestPath.has_value();
    if (!fromManifest && !options.out)
        throw UsageError("Photos without a manifest need --out FILE.");
    const Manifest manifest =
        fromManifest ? loadManifest(*manifestPath) : manifestOfPhotos(options.positional);
    validate(options, manifest);
    // Done before the engine is made, so that whatever this refuses ends the run ahead of the
    // render, not after it.
    if (fromManifest) checkReceipt(manifest);

    const EditorEngine engine = EditorEngine::standard();
    LayerState layers = layersFor(options, manifest);
    // Can be asked only now that the default opacities and the overrides are merged: with two
    // photos, --opacity 0=0 --opacity 1=0 leaves nothing to blend.
    if (!layers.hasVisiblePhoto()) throw TessaryError("Set at least one opacity above 0%.");
    // Looks at the link itself, so a dangling link at the target also counts as existing. When the
    // path cannot be examined, exists() is false and the run goes on; the save then has to deal
    // with it.
    if (options.out && !options.replace) {
        const std::filesystem::path out = std::filesystem::absolute(*options.out);
        std::error_code ignored;
        if (std::filesystem::exists(std::filesystem::symlink_status(out, ignored)))
            throw UsageError(out.lexically_normal().string() +
                             " exists. Add --replace to replace it.");
    }
    // The snapshot's plan is made from layers, so the sizes have to be filled in first.
    measure(layers, manifest, engine);
    const SaveSnapshot snapshot = snapshotFor(options, manifest, layers, fromManifest);

    // Progress goes to standard error throughout, which leaves standard output to the saved path
    // alone.
    std::cerr << "Rendering full-resolution composite\u2026\n";
    SaveControl control;
    // Holds the snapshot by reference; it lives until run() returns and so outlasts the save job.
    // An empty report prints nothing.
    control.aligned = [&](const JobAlignment& alignment) {
        std::cerr << notAlignedReport(alignment, snapshot);
    };
    // The returned path is the one to print, since it can differ from snapshot.url when a free
    // name had to be chosen.
    const std::filesystem::path published = runSaveJob(
        snapshot, engine, [](const std::string& status) { std::cerr << status << '\n'; }, control);
    // The path is the answer a script waits for: a write that fails is a failed run.
    if (!(std::cout << published.string() << '\n' << std::flush))
        throw TessaryError("The composite was saved to " + published.string() +
                           ", but its path could not be written to standard output.");
    return 0;
}

}  // namespace

// Turns every failure into status 1 and a message. The order of the handlers matters: UsageError
// and std::system_error both derive from std::exception, so the general handler has to stay last.
// Filesystem errors are system errors and arrive in the second one.
int main(int argc, char** argv) {
    Composite::returnFreedMemoryPromptly();
    try {
        return run(argc, argv);
    } catch (const UsageError& error) {
        std::cerr << "tessary-compose: " << error.what() << "\nTry tessary-compose --help.\n";
    } catch (const std::system_error& error) {
        std::cerr << error.what() << '\n';
    } catch (const std::exception& error) {
        std::cerr << describe(error) << '\n';
    }
    return 1;
}
