// SPDX-License-Identifier: GPL-3.0-or-later
#include "editor/save_job.h"
#include "engine/image/draw.h"
#include "engine/image/fit.h"
#include "engine/image/source.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <semaphore>
#include <set>

#include "engine/blend/blend.h"
#include "engine/platform/parallel.h"
#include "engine/platform/system_memory.h"
#include "engine/stack/hdr_merge.h"
#include "engine/stack/stack.h"
#include "engine/stack/stack_bands.h"
#include "job/host.h"
#include "job/tessary_error.h"
#include "output/codecs/metadata.h"
#include "output/export.h"

namespace {

const std::string ellipsis = "\u2026";

// The steps of one save, reported as they start, with the stop switch asked between them.
class Steps {
  public:
    Steps(const SaveSnapshot& snapshot, const SaveControl& control) : m_control(control) {
        for (std::size_t k = 0; k < snapshot.plan.layerWeights.size(); ++k) {
            if (snapshot.plan.layerWeights[k] <= 0) continue;
            // The reference's own layer reuses the decoded reference: no step of its own.
            if (snapshot.plan.reference &&
                snapshot.plan.blendOrder.at(k) == *snapshot.plan.reference)
                continue;
            ++m_photos;
        }
        m_total = (snapshot.plan.reference ? 1 : 0) + m_photos + 1;
    }

    // Stops the job here if the user asked for it.
    void checkpoint() const {
        if (m_control.cancelled && m_control.cancelled()) throw SaveCancelled();
    }
    void referencePhoto() { begin("Blending 0 of " + std::to_string(m_photos)); }
    // The photo at a blend position starts (true); a position read again (a stacking mode reads
    // its photos band by band, a photo not drawn directly is decoded after all) is no new step.
    bool photo(int position) {
        if (!m_started.insert(position).second) {
            checkpoint();
            return false;
        }
        m_photo = std::min(m_photo + 1, m_photos);
        begin("Blending " + std::to_string(m_photo) + " of " + std::to_string(m_photos));
        return true;
    }
    void saving(const std::filesystem::path& file) {
        m_done = m_total - 1;
        begin("Saving " + file.filename().string());
    }

  private:
    void begin(std::string text) {
        checkpoint();
        if (m_control.advanced) m_control.advanced(SaveSteps{m_done, m_total, std::move(text)});
        m_done = std::min(m_done + 1, m_total - 1);
    }

    const SaveControl& m_control;
    int m_photos = 0;  // photos decoded for the blend
    int m_photo = 0;   // the photo under way, from 1
    int m_total = 0;
    int m_done = 0;
    std::set<int> m_started;  // blend positions whose step has begun
};

// The snapshot's reference photo decoded once at the canvas, or no image.
Composite::Image referenceImage(const SaveSnapshot& snapshot, const EditorEngine& engine,
                                Steps& steps) {
    if (!snapshot.plan.reference) return {};
    steps.referencePhoto();
    return engine.fullImage(snapshot.manifest.inputs.at(*snapshot.plan.reference),
                            snapshot.plan.canvas);
}

// The save's placements, refined on the photos as it decodes them; none without alignment.
std::optional<SavePlacements> savePlacements(const SaveSnapshot& snapshot,
                                             const std::optional<JobAlignment>& alignment,
                                             const EditorEngine& engine) {
    std::optional<SavePlacements> placements;
    if (!alignment) return placements;
    const int canvasPhoto = alignment->canvasPhoto;
    placements.emplace(*alignment, snapshot.plan.canvas, engine, [&snapshot, &engine, canvasPhoto] {
        return engine.fullImage(snapshot.manifest.inputs.at(canvasPhoto), snapshot.plan.canvas);
    });
    return placements;
}

// The photo decoded at its own size and moved onto the canvas by its placement (refined on
// those pixels the first time) composed with the cover scaling, so that it is resampled once:
// an aligned frame without filling.
Composite::Image movedPhoto(const InputPhoto& photo, int index, SavePlacements& placements,
                            const SaveSnapshot& snapshot, const EditorEngine& engine) {
    const Composite::Image whole = engine.fullImage(photo, engine.sourceSize(photo));
    return engine.fitAligned(whole, snapshot.plan.canvas, placements.placementFor(index, whole),
                             photo.name);
}

// The photo's frame at the canvas, moved by its placement. Filling works on the fitted frame,
// as without alignment, before it moves; the placement is refined on the fitted frame.
Composite::Image alignedFrame(const InputPhoto& photo, int index, SavePlacements& placements,
                              const SaveSnapshot& snapshot, const EditorEngine& engine,
                              const Composite::Image& reference) {
    if (snapshot.plan.fill == WhiteEdgeFill::off)
        return movedPhoto(photo, index, placements, snapshot, engine);
    const Composite::Image fitted = engine.fullImage(photo, snapshot.plan.canvas);
    const Alignment::Placement placement = placements.placementFor(index, fitted);
    const Composite::Image frame =
        engine.extendWhiteEdges(fitted, reference ? &reference : nullptr);
    return engine.fitAligned(frame, snapshot.plan.canvas, placement, photo.name);
}

Composite::Image renderComposite(const SaveSnapshot& snapshot,
                                 const std::optional<JobAlignment>& alignment,
                                 const EditorEngine& engine, const SaveProgress& progress,
                                 Steps& steps) {
    const Composite::Image reference = referenceImage(snapshot, engine, steps);
    std::optional<SavePlacements> placements = savePlacements(snapshot, alignment, engine);
    if (placements && reference && snapshot.plan.reference == placements->canvasPhoto())
        placements->canvasFrameDecoded(reference);
    const auto imageAt = [&](int position) {
        const int index = snapshot.plan.blendOrder.at(position);
        const InputPhoto& photo = snapshot.manifest.inputs.at(index);
        progress("Blending " + photo.name + ellipsis);
        if (snapshot.plan.reference && index == *snapshot.plan.reference && reference)
            return reference;
        steps.photo(position);
        if (placements && placements->aligned(index))
            return alignedFrame(photo, index, *placements, snapshot, engine, reference);
        Composite::Image frame = engine.fullImage(photo, snapshot.plan.canvas);
        if (placements && index == placements->canvasPhoto()) placements->canvasFrameDecoded(frame);
        if (snapshot.plan.fill == WhiteEdgeFill::off) return frame;
        return engine.extendWhiteEdges(frame, reference ? &reference : nullptr);
    };
    // A photo that is only decoded (no white edges to fill, not the reference) is drawn into
    // the blend as it decodes: its float frame would be written and read once more for nothing.
    const auto layerAt = [&](int position) -> Composite::PhotoLayer {
        const int index = snapshot.plan.blendOrder.at(position);
        if (!engine.photoLayer || snapshot.plan.fill != WhiteEdgeFill::off ||
            (snapshot.plan.reference && index == *snapshot.plan.reference))
            return {};
        const InputPhoto& photo = snapshot.manifest.inputs.at(index);
        steps.photo(position);
        Composite::PhotoLayer layer = engine.photoLayer(photo, snapshot.plan.canvas);
        if (layer) progress("Blending " + photo.name + ellipsis);
        return layer;
    };
    // An aligned photo without white edges to fill is moved straight into the blend: its
    // moved frame would be written and read once more for nothing.
    const auto coveredDrawerAt = [&](int position) -> Composite::CoveredDrawer {
        const int index = snapshot.plan.blendOrder.at(position);
        if (!engine.addAligned || snapshot.plan.fill != WhiteEdgeFill::off || !placements ||
            !placements->aligned(index))
            return {};
        const InputPhoto& photo = snapshot.manifest.inputs.at(index);
        progress("Blending " + photo.name + ellipsis);
        steps.photo(position);
        return [&engine, &placements, &photo, index](Composite::Bitmap& sums, float weight) {
            const Composite::Image whole = engine.fullImage(photo, engine.sourceSize(photo));
            engine.addAligned(whole, placements->placementFor(index, whole), weight, sums,
                              photo.name);
        };
    };
    // Aligned layers carry coverage: they are blended over the pixels they cover.
    if (alignment)
        return engine.renderCovered(snapshot.plan.canvas, snapshot.plan.layerWeights, imageAt,
                                    coveredDrawerAt);
    return engine.render(snapshot.plan.canvas, snapshot.plan.layerWeights, imageAt, layerAt);
}

// A composite in the working space, for values beyond white: the DNG of exposures brought to
// the canvas photo's keeps them (the TIFF and the JPEG hold that photo's exposure, clipped).
Composite::Bitmap floatBitmap(Composite::Size size) {
    auto bitmap = Composite::Bitmap::tryCreateForOverwrite(int(size.width), int(size.height),
                                                           Composite::PixelFormat::rgbaFloat,
                                                           Composite::linearSRGB());
    if (!bitmap) throw TessaryError("Cannot allocate the output image.");
    return std::move(*bitmap);
}

// The composite of a stacking mode, band by band from all photos. Aligned photos are moved as
// the mean moves them: the bands fill a photo's white edges before its placement moves it.
Composite::Image stackComposite(const SaveSnapshot& snapshot,
                                const std::optional<JobAlignment>& alignment,
                                const EditorEngine& engine, const SaveProgress& progress,
                                Steps& steps, const CompositeTarget& target) {
    Composite::StackPlan bands;
    bands.canvas = snapshot.plan.canvas;
    bands.weights = snapshot.plan.layerWeights;
    bands.settings = snapshot.plan.stack;
    bands.fill = snapshot.plan.fill;
    for (std::size_t k = 0; k < snapshot.plan.blendOrder.size(); ++k)
        if (snapshot.plan.reference && snapshot.plan.blendOrder[k] == *snapshot.plan.reference)
            bands.reference = int(k);
    const bool filling = snapshot.plan.fill != WhiteEdgeFill::off;
    std::optional<SavePlacements> placements = savePlacements(snapshot, alignment, engine);
    bands.covered = placements.has_value();
    // The placements of the decoded photos whose filled frames are still to move, by position.
    std::map<int, Alignment::Placement> toMove;
    if (placements && filling)
        bands.moveAt = [&](int position) -> Composite::FrameMove {
            const auto found = toMove.find(position);
            if (found == toMove.end()) return {};
            const Alignment::Placement placement = found->second;
            toMove.erase(found);
            const std::string& name =
                snapshot.manifest.inputs.at(snapshot.plan.blendOrder.at(position)).name;
            return [&engine, &snapshot, placement, &name](const Composite::Image& filled) {
                return engine.fitAligned(filled, snapshot.plan.canvas, placement, name);
            };
        };
    // A photo that is not filled is read band by band from its file: its frame would be written
    // to the temporary files and read back for nothing. One that moves is moved band by band
    // from its own rows, its placement refined first on the photo decoded whole.
    // Photos that do not move are read by photoRows alone, in any order.
    bands.rowsInAnyOrder = !placements;
    if (engine.photoRows && !filling)
        bands.rowsAt = [&](int position) {
            const int index = snapshot.plan.blendOrder.at(position);
            const InputPhoto& photo = snapshot.manifest.inputs.at(index);
            const bool moves = placements && placements->aligned(index);
            if (moves && !engine.movedRows) return Composite::RowSource();
            const Composite::Size size = moves ? engine.sourceSize(photo) : snapshot.plan.canvas;
            Composite::RowSource rows = engine.photoRows(photo, size);
            if (!rows) return rows;
            // A photo beyond those kept open is opened again for each band: one text for it.
            if (steps.photo(position)) progress("Blending " + photo.name + ellipsis);
            // A merge reads every photo's bands twice after its last step began: Cancel is
            // heard at each band (the flag is read from the merge's threads).
            rows = [rows = std::move(rows), &steps](Composite::Bitmap& band, int y0, int y1) {
                steps.checkpoint();
                rows(band, y0, y1);
            };
            if (!moves) return rows;
            const Alignment::Placement placement =
                placements->placementFor(index, [&] { return engine.fullImage(photo, size); });
            return engine.movedRows(std::move(rows), size, snapshot.plan.canvas, placement,
                                    photo.name);
        };
    if (engine.halfPrecisionFrames)
        bands.halfAt = [&](int position) {
            return engine.halfPrecisionFrames(
                snapshot.manifest.inputs.at(snapshot.plan.blendOrder.at(position)));
        };
    std::optional<Composite::Bitmap> composite;
    // The photos decoded whole and the frames they move into, one photo after the other,
    // reuse one another's memory instead of having the kernel clear fresh pages for each.
    const Composite::PixelRecycling recycling;
    const bool rollOff = target.screen && snapshot.plan.stack.mode == StackMode::hdr;
    Composite::renderStackBands(
        bands,
        [&](int position) {
            const int index = snapshot.plan.blendOrder.at(position);
            const InputPhoto& photo = snapshot.manifest.inputs.at(index);
            progress("Blending " + photo.name + ellipsis);
            steps.photo(position);
            if (placements && placements->aligned(index)) {
                if (!filling) return movedPhoto(photo, index, *placements, snapshot, engine);
                Composite::Image fitted = engine.fullImage(photo, snapshot.plan.canvas);
                toMove[position] = placements->placementFor(index, fitted);
                return fitted;
            }
            Composite::Image frame = engine.fullImage(photo, snapshot.plan.canvas);
            if (placements && index == placements->canvasPhoto())
                placements->canvasFrameDecoded(frame);
            return frame;
        },
        [&](const Composite::Image& band, int firstRow) {
            steps.checkpoint();
            if (!composite)
                composite =
                    target.bitmap ? target.bitmap(snapshot.plan.canvas)
                    : snapshot.format == OutputFormat::dng && snapshot.plan.stack.scalesExposure()
                        ? floatBitmap(snapshot.plan.canvas)
                        : Composite::encoderBitmap(snapshot.format, snapshot.plan.canvas);
            Composite::draw(rollOff ? Composite::HdrMerge::toneMappedForScreen(band) : band,
                            *composite,
                            {0, double(firstRow), double(band.width()), double(band.height())});
        });
    return Composite::Image(std::move(*composite));
}

// The composite of the snapshot's stacking mode, its photos aligned by alignment.
Composite::Image composite(const SaveSnapshot& snapshot,
                           const std::optional<JobAlignment>& alignment, const EditorEngine& engine,
                           const SaveProgress& progress, Steps& steps,
                           const CompositeTarget& target = {}) {
    return snapshot.plan.stack.blendsAsMean()
               ? renderComposite(snapshot, alignment, engine, progress, steps)
               : stackComposite(snapshot, alignment, engine, progress, steps, target);
}

// The snapshot with its stack's gains filled in, when its mode scales exposures: from its own
// exposures, else measured (on the photos as alignment moves them).
SaveSnapshot withExposures(const SaveSnapshot& snapshot, const EditorEngine& engine,
                           const std::optional<JobAlignment>& alignment) {
    if (!snapshot.plan.stack.scalesExposure() || !snapshot.plan.stack.gains.empty())
        return snapshot;
    const int canvasPhoto = snapshot.plan.canvasPhoto;
    SaveSnapshot scaled = snapshot;
    if (scaled.exposures.empty())
        scaled.exposures = jobExposures(snapshot.manifest, snapshot.thumbnails, canvasPhoto, engine,
                                        alignment ? &*alignment : nullptr, snapshot.plan.canvas)
                               .ev;
    scaled.plan.stack = stackWithExposures(snapshot.plan.stack, snapshot.plan.blendOrder,
                                           scaled.exposures, canvasPhoto);
    return scaled;
}

// The message for a composite that is saved but whose path the host did not receive.
std::string savedButNotHandedOff(const std::filesystem::path& published, const Manifest& job) {
    const std::optional<std::string> host = Host::name(job);
    if (!host)
        return "The composite was saved to " + published.string() +
               ". Its path could not be recorded.";
    return "The composite was saved to " + published.string() + ". " + *host +
           " could not receive its path. Import the file manually.";
}

// The message for a composite whose receipt is in place but whose folder flush failed: the
// host may already hold the path, so the user must not import the file a second time.
std::string handedOffUnconfirmed(const std::filesystem::path& published,
                                 const std::system_error& flush, const Manifest& job) {
    const std::optional<std::string> host = Host::name(job);
    if (!host)
        return "The composite was saved to " + published.string() +
               " and its path recorded, but the disk did not confirm that they are stored (" +
               describe(flush) + "). Check the file before you rely on it.";
    return "The composite was saved to " + published.string() + " and its path was passed to " +
           *host + ", but the disk did not confirm that they are stored (" + describe(flush) +
           "). Check the file before you rely on it; do not import it again.";
}

// The message for a composite published under its name whose folder flush failed.
std::string publishedUnflushed(const Composite::PublishedUnflushed& unflushed,
                               const Manifest& job) {
    const std::string saved = "The composite was saved to " + unflushed.published().string() +
                              ", but the disk did not confirm that it is stored (" +
                              describe(unflushed) + "). ";
    const std::optional<std::string> host = Host::name(job);
    if (!host) return saved + "Check the file before you rely on it.";
    return saved + *host + " could not receive its path. Check the file, then import it manually.";
}

// Runs step of the export, turning its failure into the message that names the folder. A file
// that was published before its folder flush failed stays, and the message says where it is.
template <typename Step>
auto savingTo(const SaveSnapshot& snapshot, const Step& step) {
    try {
        return step();
    } catch (const SaveCancelled&) {
        throw;  // the user's stop, not a failure of the folder
    } catch (const Composite::PublishedUnflushed& unflushed) {
        // The name is there now, but may not outlive a power cut: the user must not take it
        // for a finished save, nor have Lightroom import it unseen.
        throw TessaryError(publishedUnflushed(unflushed, snapshot.manifest));
    } catch (const std::exception& failure) {
        throw TessaryError("Could not save to " + snapshot.url.parent_path().string() + ".\n\n" +
                           describe(failure));
    }
}

// What the composite's metadata says of its alignment: nothing unless a visible photo was
// moved by its placement, as a photo that could not be aligned was blended as it is.
std::optional<Metadata::AlignmentRecord> alignmentRecord(
    const SaveSnapshot& snapshot, const std::optional<JobAlignment>& alignment) {
    if (!alignment) return std::nullopt;
    Metadata::AlignmentRecord record;
    record.model = alignment->model;
    for (std::size_t k = 0; k < snapshot.plan.layerWeights.size(); ++k)
        if (snapshot.plan.layerWeights[k] > 0 &&
            alignment->placementOf(snapshot.plan.blendOrder.at(k)))
            ++record.moved;
    if (record.moved == 0) return std::nullopt;
    return record;
}

std::filesystem::path publish(const Composite::Image& composite, const SaveSnapshot& snapshot,
                              const std::optional<Metadata::AlignmentRecord>& aligned,
                              const EditorEngine& engine, const Steps& steps) {
    const std::vector<std::string> protectedPaths = protectedPathsOf(snapshot.manifest);
    // The composite carries the capture metadata of the photo that names it, so that hosts
    // file it beside its photos. It is put in before the file is written, so that the file is
    // written once and a failing disk fails the save; metadata that cannot be read or placed is
    // left out.
    const Metadata::CompositeSources sources =
        Metadata::sourcesOf(snapshot.manifest, snapshot.plan.reference, snapshot.plan.blendOrder,
                            snapshot.plan.layerWeights);
    Composite::SaveOptions options;
    options.mayReplace = snapshot.mayReplace;
    // The DNG writer lays out its own directories; it is given the same EXIF to place.
    if (snapshot.format == OutputFormat::dng)
        options.dngExif = Metadata::dngExif(sources, composite.width(), composite.height(),
                                            snapshot.plan.stack, aligned);
    if (Metadata::worthCarrying(snapshot.format, sources, snapshot.plan.stack, aligned))
        options.rewrite = [&](std::vector<std::uint8_t>& encoded) {
            // A stop here still leaves nothing: the export has published nothing yet.
            steps.checkpoint();
            Metadata::carry(encoded, snapshot.format, sources, snapshot.plan.stack, aligned);
        };
    // A stop while the file was encoded still leaves nothing: it has no name yet.
    options.beforePublication = [&] { steps.checkpoint(); };
    return savingTo(snapshot, [&] {
        return engine.save(composite, snapshot.url, snapshot.format, protectedPaths,
                           snapshot.chooseUniqueName, options);
    });
}

// The receipt replaces whatever lies at its path: a composite saved there would be lost to
// the text of its own path.
void refuseReceiptAsTarget(const SaveSnapshot& snapshot) {
    if (!snapshot.writeReceipt || snapshot.chooseUniqueName) return;
    if (Composite::sameFile(snapshot.manifest.receipt, snapshot.url))
        throw TessaryError("Choose a new filename: this is the job\u2019s receipt file.");
}

}  // namespace

namespace {

// The longest file name folder takes, in bytes; 255, the usual one, where it cannot be asked.
std::size_t nameLimitOf(const std::string& folder) {
    const long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    return limit > 0 ? std::size_t(limit) : 255;
}

// text cut to at most size bytes, never inside a UTF-8 character.
std::string cutUTF8(std::string text, std::size_t size) {
    if (text.size() <= size) return text;
    while (size > 0 && (static_cast<unsigned char>(text[size]) & 0xC0) == 0x80) --size;
    text.resize(size);
    return text;
}

}  // namespace

void checkReceipt(const Manifest& manifest) {
    const std::filesystem::path receipt(manifest.receipt);
    for (const InputPhoto& photo : manifest.inputs)
        if (Composite::sameFile(receipt, photo.path) ||
            Composite::sameFile(receipt, photo.original))
            throw TessaryError("The receipt file " + manifest.receipt +
                               " is one of the job\u2019s photos.");
    struct stat status {};
    if (::stat(receipt.c_str(), &status) == 0 && S_ISDIR(status.st_mode))
        throw TessaryError("The receipt file " + manifest.receipt + " is a folder.");
}

SaveSnapshot::SaveSnapshot() = default;
SaveSnapshot::~SaveSnapshot() = default;
SaveSnapshot::SaveSnapshot(const SaveSnapshot&) = default;
SaveSnapshot::SaveSnapshot(SaveSnapshot&&) noexcept = default;
SaveSnapshot& SaveSnapshot::operator=(const SaveSnapshot&) = default;
SaveSnapshot& SaveSnapshot::operator=(SaveSnapshot&&) noexcept = default;

std::filesystem::path runSaveJob(const SaveSnapshot& snapshot, const EditorEngine& engine,
                                 const SaveProgress& progress, const SaveControl& control) {
    const SaveProgress report = progress ? progress : [](const std::string&) {};
    if (snapshot.writeReceipt) checkReceipt(snapshot.manifest);
    Steps steps(snapshot, control);
    // A target the export would refuse fails now, not after minutes of rendering.
    savingTo(snapshot, [&] { refuseReceiptAsTarget(snapshot); });
    std::filesystem::path expected = snapshot.url;
    if (engine.checkTarget)
        expected = savingTo(snapshot, [&] {
            return engine.checkTarget(snapshot.url, protectedPathsOf(snapshot.manifest),
                                      snapshot.chooseUniqueName);
        });
    std::filesystem::path published;
    {
        // The composite is released as soon as it is published.
        const std::optional<JobAlignment> alignment = saveAlignment(snapshot, engine, report);
        if (alignment && control.aligned) control.aligned(*alignment);
        const SaveSnapshot scaled = withExposures(snapshot, engine, alignment);
        const Composite::Image rendered = composite(scaled, alignment, engine, report, steps);
        // The name the file will have, numbered when the requested one is taken.
        steps.saving(expected);
        report("Saving " + expected.filename().string() + ellipsis);
        published = publish(rendered, scaled, alignmentRecord(snapshot, alignment), engine, steps);
    }
    if (snapshot.writeReceipt) {
        try {
            // Checked again now that the composite has its name: the receipt must not replace
            // it, nor a photo that took the receipt's name during the save.
            checkReceipt(snapshot.manifest);
            if (Composite::sameFile(snapshot.manifest.receipt, published))
                throw TessaryError("The receipt file is the composite.");
            engine.writeReceipt(std::filesystem::path(snapshot.manifest.receipt),
                                published.string());
        } catch (const Composite::PublishedUnflushed& unflushed) {
            throw TessaryError(handedOffUnconfirmed(published, unflushed, snapshot.manifest));
        } catch (const std::exception&) {
            throw TessaryError(savedButNotHandedOff(published, snapshot.manifest));
        }
    }
    return published;
}

Composite::Image renderSaveComposite(const SaveSnapshot& snapshot, const EditorEngine& engine,
                                     const SaveProgress& progress, const SaveControl& control,
                                     const CompositeTarget& target) {
    Steps steps(snapshot, control);
    const SaveProgress report = progress ? progress : [](const std::string&) {};
    const std::optional<JobAlignment> alignment = saveAlignment(snapshot, engine, report);
    return composite(withExposures(snapshot, engine, alignment), alignment, engine, report, steps,
                     target);
}

Composite::Exposure::Relative jobExposures(const Manifest& manifest,
                                           const std::vector<Composite::Image>& thumbnails,
                                           int canvasPhoto, const EditorEngine& engine,
                                           const JobAlignment* alignment, Composite::Size canvas) {
    const std::size_t count = manifest.inputs.size();
    std::vector<Composite::Exposure::Metered> metering(count);
    if (engine.metered)
        for (std::size_t i = 0; i < count; ++i) metering[i] = engine.metered(manifest.inputs[i]);
    // Fitted at the canvas photo's thumbnail size, each photo cover-scaled onto it as the
    // blend places it.
    Composite::Image canvasThumbnail;
    // A TIFF decodes on all cores: one photo at a time.
    std::vector<Composite::Image> decoded = thumbnails;
    if (decoded.size() != count && engine.thumbnail) {
        decoded.assign(count, Composite::Image());
        for (std::size_t i = 0; i < count; ++i) {
            try {
                decoded[i] = engine.thumbnail(manifest.inputs[i], alignmentThumbnailLongEdge);
            } catch (const std::exception&) {
                // Fitted on nothing: the save fails with the photo's own message later.
            }
        }
    }
    const auto thumbnailOf = [&](int index) { return decoded.at(std::size_t(index)); };
    const auto frameOf = [&](int index) {
        if (!canvasThumbnail) canvasThumbnail = thumbnailOf(canvasPhoto);
        const Composite::Image thumbnail =
            index == canvasPhoto ? canvasThumbnail : thumbnailOf(index);
        if (!thumbnail || !canvasThumbnail) return Composite::Image();
        // With alignment: the canvas reduced to the thumbnails' size, each photo moved onto it.
        const bool moving = alignment && alignment->canvasPhoto == canvasPhoto &&
                            engine.fitAligned && canvas.width >= 1 && canvas.height >= 1;
        if (moving) {
            const Composite::Size small = Composite::resized(
                canvas, std::max(canvasThumbnail.width(), canvasThumbnail.height()));
            if (const Alignment::Placement* placement = alignment->placementOf(index))
                return engine.fitAligned(thumbnail, small, placement->scaledTo(small),
                                         manifest.inputs.at(std::size_t(index)).name);
            return Composite::canvasFrame(thumbnail, int(small.width), int(small.height));
        }
        return Composite::canvasFrame(thumbnail, canvasThumbnail.width(), canvasThumbnail.height());
    };
    if (decoded.size() != count) return Composite::Exposure::relative(metering, canvasPhoto, {});
    return Composite::Exposure::relative(metering, canvasPhoto, frameOf);
}

StackSettings stackWithExposures(StackSettings stack, const std::vector<int>& blendOrder,
                                 const std::vector<double>& exposures, int canvasPhoto) {
    stack.gains.clear();
    stack.referenceLayer = -1;
    for (std::size_t k = 0; k < blendOrder.size(); ++k) {
        const auto index = std::size_t(blendOrder[k]);
        stack.gains.push_back(index < exposures.size() ? Composite::Exposure::gain(exposures[index])
                                                       : 1.0);
        if (blendOrder[k] == canvasPhoto) stack.referenceLayer = int(k);
    }
    return stack;
}

std::vector<std::string> protectedPathsOf(const Manifest& manifest) {
    std::vector<std::string> paths;
    for (const InputPhoto& photo : manifest.inputs) paths.push_back(photo.original);
    return paths;
}

std::optional<JobAlignment> saveAlignment(const SaveSnapshot& snapshot, const EditorEngine& engine,
                                          const SaveProgress& progress) {
    if (!snapshot.plan.align) return std::nullopt;
    if (const JobAlignment* measured = snapshot.plan.placements()) return *measured;
    const int canvasPhoto = snapshot.plan.canvasPhoto;
    const std::size_t count = snapshot.manifest.inputs.size();
    // A few decodes at a time: each holds much of a full-size photo while it shrinks. Each photo
    // is measured as soon as its thumbnail is there, while the next ones decode.
    std::counting_semaphore<> decodes(3);
    struct DecodeSlot {
        std::counting_semaphore<>& decodes;
        ~DecodeSlot() { decodes.release(); }
    };
    const ThumbnailSource thumbnailOf = [&](int index) {
        if (snapshot.thumbnails.size() == count) return snapshot.thumbnails.at(std::size_t(index));
        decodes.acquire();
        const DecodeSlot slot{decodes};
        return engine.thumbnail(snapshot.manifest.inputs.at(std::size_t(index)),
                                alignmentThumbnailLongEdge);
    };
    JobAlignment measured =
        alignPhotos(thumbnailOf, snapshot.manifest.inputs, canvasPhoto, snapshot.plan.canvas,
                    *snapshot.plan.align, engine, progress);
    // The decodes and measurements on many threads leave freed memory in their threads'
    // arenas, where the full-resolution frames that follow cannot use it.
    Composite::returnFreedMemory();
    return measured;
}

std::string suggestedFilename(const Manifest& manifest, std::optional<int> reference,
                              OutputFormat format) {
    const InputPhoto& photo = manifest.inputs.at(reference.value_or(0));
    // "/photos/IMG_0042.CR3/" still names IMG_0042.CR3: its last component is empty.
    std::filesystem::path last;
    for (const std::filesystem::path& component : std::filesystem::path(photo.original))
        if (!component.empty()) last = component;
    const std::string ending = "-Tessary." + std::string(OutputFormats::fileExtension(format));
    // The name must fit the folder's limit with the number a taken name gets ("-10000").
    const std::size_t reserved =
        ending.size() + 1 + std::to_string(Composite::lastCandidate).size();
    const std::size_t limit = nameLimitOf(manifest.directory);
    return cutUTF8(last.stem().string(), limit > reserved ? limit - reserved : 1) + ending;
}

std::filesystem::path saveAsTarget(const std::filesystem::path& chosen, OutputFormat format) {
    const std::string extension = chosen.extension().string();
    if (extension.size() > 1 &&
        OutputFormats::hasFileExtension(format, std::string_view(extension).substr(1)))
        return chosen;
    std::string name = chosen.filename().string();
    if (!name.ends_with('.')) name += '.';  // "test." only lacks the extension itself
    return chosen.parent_path() / (name + std::string(OutputFormats::fileExtension(format)));
}
