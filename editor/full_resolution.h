// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The full-resolution view: the composite rendered at the canvas size by the same engine calls
// as the save, then kept only as a compact 8-bit screen image (a quarter of the float
// composite), so that a zoomed-in window never holds more than a save does. The render runs as
// one item on the model's work queue from an immutable request; a newer request supersedes it
// through its token.

#include <QImage>
#include <cstdint>
#include <optional>
#include <vector>

#include "editor/composite_plan.h"
#include "editor/editor_engine.h"
#include "editor/save_job.h"
#include "editor/serial_queue.h"
#include "engine/image/image.h"
#include "job/job.h"
#include "job/stack_mode.h"

// What the pixels of a full-resolution render depend on; equal keys give equal pixels.
struct FullResolutionKey {
    CompositePlan plan;
    Composite::ColorSpaceRef display = Composite::sRGB();  // the screen's space
    bool operator==(const FullResolutionKey&) const = default;
};

struct FullResolutionRequest {
    FullResolutionKey key;
    // The settings as a save would take them (its plan is the key's, with the placements and
    // thumbnails to measure on); the view renders through the save's own composite, so that it
    // shows what a save writes.
    SaveSnapshot snapshot;
    std::uint64_t token = 0;  // the request it answers
};

// The composite of request as 8-bit pixels in its screen space, opaque: the save's composite for
// the request's settings (mode and alignment included). Throws the save's failures while rendering
// (decoding, filling, aligning, blending) and TessaryError "Cannot allocate the output image.".
QImage renderFullResolution(const FullResolutionRequest& request, const EditorEngine& engine);

// The zoom steps of the view, smallest first: 0 fits the composite to the pane; other values
// are screen pixels per composite pixel.
namespace Zoom {
constexpr double fit = 0;
constexpr double steps[] = {fit, 1, 2};
// The next step in (direction > 0) or out (direction < 0) from zoom; zoom itself at either end.
double stepped(double zoom, int direction);
bool isStep(double zoom);
}  // namespace Zoom

// The model's state of the view, touched only on the main thread.
struct FullResolutionState {
    double zoom = Zoom::fit;
    QImage image;                                 // the newest published render, or null
    FullResolutionKey imageKey;                   // what image shows
    std::optional<FullResolutionKey> pendingKey;  // a render asked for and not yet published
    std::uint64_t token = 0;    // never reused; a render publishes only when it matches
    SerialQueue::ItemRef work;  // the pending item, cancelled when superseded
};
