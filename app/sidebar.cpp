// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/sidebar.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <algorithm>

#include "app/appearance.h"
#include "app/eliding_combo_box.h"
#include "app/photo_row.h"
#include "app/text_format.h"
#include "app/translation/translation.h"
#include "editor/editor_model.h"

namespace {

// Builds a column of blending controls on top of an editor model and keeps it showing the model's
// state. User input travels from the widgets' signals into the model's setters; the way back is
// sync(), which reads the model again and fills the widgets with their signals blocked, so a
// refresh is not taken for an edit. The class connects to no signal of the model, so sync() has to
// be called from outside after a change. Photo rows are looked up by photo index and laid out
// again when the layer order differs from the one last shown.
constexpr int kPadding = 14;

// The size hint comes from a fixed ten characters instead of the longest entry, so a long label or
// photo name cannot force the sidebar wider. The expanding policy then lets the picker fill its
// grid cells.
QComboBox* makePicker(QWidget* parent) {
    auto* picker = new ElidingComboBox(parent);
    picker->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    picker->setMinimumContentsLength(10);
    picker->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return picker;
}

}  // namespace

Sidebar::Sidebar(EditorModel& model, QWidget* parent) : QWidget(parent), m_model(model) {
    setObjectName(QStringLiteral("sidebar"));
    setMinimumWidth(275);
    setMaximumWidth(380);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(makeHeader());

    auto* hint = new QLabel(tr("Higher percentages give a photo more weight. 0% hides it."), this);
    hint->setFont(Appearance::captionFont(font()));
    hint->setWordWrap(true);
    hint->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    Appearance::useSecondaryText(*hint);
    column->addWidget(hint);

    column->addWidget(makeOptions());
    column->addWidget(Appearance::makeDivider(this));
    makePhotoList();
    // The stretch of 1 gives the list the height the parts above leave over.
    column->addWidget(m_list, 1);
    // Comes last because sync() uses the pickers, switches and rows without checking for null.
    sync();
}

QWidget* Sidebar::makeHeader() {
    auto* header = new QWidget(this);
    auto* layout = new QHBoxLayout(header);
    layout->setContentsMargins(kPadding, kPadding, kPadding, 0);
    auto* title = new QLabel(tr("Photo opacity"), header);
    title->setFont(Appearance::headlineFont(font()));
    layout->addWidget(title);
    layout->addStretch(1);
    m_reset = new QPushButton(tr("Reset opacity"), header);
    // In a dialog an auto-default button can be pressed by Return; the reset should take a
    // deliberate click.
    m_reset->setAutoDefault(false);
    connect(m_reset, &QPushButton::clicked, this, [this] { m_model.resetOpacity(); });
    layout->addWidget(m_reset);
    return header;
}

// Fills a grid of three columns, of which the middle one takes the spare width. Row numbers are
// fixed: makeBlendOptions() takes rows 0 and 1, the code here rows 2 to 6, so a new option needs a
// free number or a shift of those below it.
QWidget* Sidebar::makeOptions() {
    auto* options = new QWidget(this);
    auto* grid = new QGridLayout(options);
    grid->setContentsMargins(kPadding, 0, kPadding, kPadding);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(8);
    grid->setColumnStretch(1, 1);
    makeBlendOptions(options, grid);

    auto* whiteEdgesLabel = new QLabel(tr("White edges"), options);
    m_whiteEdges = makePicker(options);
    // The enum value travels as item data, and both the handler and sync() go by that value, so
    // the entries can change places without breaking either.
    for (WhiteEdgeFill fill : WhiteEdgeFills::allCases)
        m_whiteEdges->addItem(Translation::label(WhiteEdgeFills::rawValue(fill)), int(fill));
    m_whiteEdges->setAccessibleName(whiteEdgesLabel->text());
    whiteEdgesLabel->setBuddy(m_whiteEdges);
    // activated comes from a choice by the user, not from setCurrentIndex().
    connect(m_whiteEdges, &QComboBox::activated, this, [this](int row) {
        m_model.setWhiteEdgeFill(WhiteEdgeFill(m_whiteEdges->itemData(row).toInt()));
    });
    grid->addWidget(whiteEdgesLabel, 2, 0);
    grid->addWidget(m_whiteEdges, 2, 1, 1, 2);

    m_referenceLabel = new QLabel(tr("Reference photo"), options);
    m_reference = makePicker(options);
    m_reference->setAccessibleName(m_referenceLabel->text());
    m_referenceLabel->setBuddy(m_reference);
    connect(m_reference, &QComboBox::activated, this, [this](int row) {
        const int index = m_reference->itemData(row).toInt();
        // The prompt at the top of the picker carries -1 and clears the reference; an entry
        // carrying 2 makes input 2 the reference, 2 being a photo index and not a layer position.
        m_model.setReferenceIndex(index < 0 ? std::nullopt : std::optional<int>(index));
    });
    grid->addWidget(m_referenceLabel, 3, 0);
    grid->addWidget(m_reference, 3, 1, 1, 2);

    m_gapsOnly = new QCheckBox(tr("Use reference only for gaps"), options);
    // clicked, unlike toggled, is not emitted by setChecked(), so the state set in sync() does not
    // come back as a command. The two switches below rely on the same.
    connect(m_gapsOnly, &QCheckBox::clicked, this,
            [this](bool on) { m_model.setReferenceOnlyForGaps(on); });
    grid->addWidget(m_gapsOnly, 4, 0, 1, 3);

    m_align = new QCheckBox(tr("Align photos"), options);
    connect(m_align, &QCheckBox::clicked, this, [this](bool on) { m_model.setAlignPhotos(on); });
    grid->addWidget(m_align, 5, 0, 1, 3);

    m_matchExposure = new QCheckBox(tr("Match exposures"), options);
    m_matchExposure->setToolTip(
        tr("Brings every photo to the exposure of the photo that sets the canvas before they "
           "are blended."));
    connect(m_matchExposure, &QCheckBox::clicked, this,
            [this](bool on) { m_model.setMatchExposure(on); });
    grid->addWidget(m_matchExposure, 6, 0, 1, 3);
    return options;
}

// Rows 0 and 1 of the options: the mode picker across the row (its longest label must not be
// cut), then the threshold of the mean without outliers on a line of its own and the hint.
void Sidebar::makeBlendOptions(QWidget* options, QGridLayout* grid) {
    auto* blendLabel = new QLabel(tr("Blend"), options);
    m_blend = makePicker(options);
    for (const StackModeInfo& row : stackModes)
        m_blend->addItem(Translation::label(row.label), int(row.value));
    m_blend->setAccessibleName(blendLabel->text());
    blendLabel->setBuddy(m_blend);
    connect(m_blend, &QComboBox::activated, this,
            [this](int row) { m_model.setStackMode(StackMode(m_blend->itemData(row).toInt())); });
    grid->addWidget(blendLabel, 0, 0);
    grid->addWidget(m_blend, 0, 1, 1, 2);

    // Threshold and hint share one grid cell through this nested column, so the hint moves up when
    // sync() hides the threshold.
    auto* below = new QVBoxLayout;
    below->setSpacing(6);
    auto* threshold = new QHBoxLayout;
    m_kappaLabel = new QLabel(tr("Outlier threshold"), options);
    m_kappa = new QDoubleSpinBox(options);
    m_kappa->setRange(minimumKappa, maximumKappa);
    m_kappa->setDecimals(1);
    m_kappa->setSingleStep(0.1);
    m_kappa->setPrefix(QStringLiteral("\u03ba "));
    // A typed value counts once it is committed (Return, leaving the field, the arrows), and
    // one outside the range becomes the nearest limit.
    m_kappa->setKeyboardTracking(false);
    m_kappa->setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
    // Files dropped on it are photos for the window, not text for the field.
    if (auto* field = m_kappa->findChild<QLineEdit*>()) field->setAcceptDrops(false);
    m_kappa->setAccessibleName(m_kappaLabel->text());
    m_kappaLabel->setBuddy(m_kappa);
    m_kappa->setToolTip(
        tr("Values further than this many standard deviations from the median "
           "are left out."));
    // valueChanged is also emitted by setValue(), unlike the signals used for the pickers and
    // switches, so here the blocker in sync() is what stops a refresh from writing to the model.
    connect(m_kappa, &QDoubleSpinBox::valueChanged, this,
            [this](double value) { m_model.setKappa(value); });
    threshold->addWidget(m_kappaLabel);
    threshold->addWidget(m_kappa);
    threshold->addStretch(1);
    below->addLayout(threshold);

    m_blendHint = new QLabel(options);
    m_blendHint->setFont(Appearance::captionFont(font()));
    m_blendHint->setWordWrap(true);
    Appearance::useSecondaryText(*m_blendHint);
    below->addWidget(m_blendHint);
    grid->addLayout(below, 1, 0, 1, 3);
}

// Creates a row for each input of the manifest but leaves them out of the layout; syncRows()
// places them, starting from an empty m_shownOrder.
void Sidebar::makePhotoList() {
    m_list = new QScrollArea(this);
    m_list->setObjectName(QStringLiteral("photoList"));
    m_list->setFrameShape(QFrame::NoFrame);
    // Lets the content follow the viewport's width; without it the rows would keep the width of
    // their size hint, with no horizontal bar to reach the rest.
    m_list->setWidgetResizable(true);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* content = new QWidget(m_list);
    m_rowsLayout = new QVBoxLayout(content);
    m_rowsLayout->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    m_rowsLayout->setSpacing(14);
    m_list->setWidget(content);
    for (int index = 0; index < int(m_model.manifest().inputs.size()); ++index) addRow(index);
    // Stays the last item, because syncRows() inserts rows by position in front of it. It takes up
    // the spare height and keeps a short list at the top.
    m_rowsLayout->addStretch(1);
}

// The row is a child of the list's content widget, which deletes it; m_rows keeps a plain pointer.
// Call it only for an index without a row, since emplace() would not replace an existing entry.
PhotoRow* Sidebar::addRow(int index) {
    auto* row = new PhotoRow(m_model, index, m_list->widget());
    // A row that was moved may land outside the visible part of the list, so the list scrolls
    // after it.
    connect(row, &PhotoRow::moved, this, [this, row] { m_list->ensureWidgetVisible(row); });
    // A row added later would otherwise wait for the next resize to get its size.
    row->setThumbnailSide(thumbnailSideFor(height()));
    m_rows.emplace(index, row);
    return row;
}

int Sidebar::thumbnailSideFor(int height) {
    constexpr int ordinaryHeight = 640;  // a sidebar this tall keeps the small thumbnails
    constexpr int heightPerStep = 80;
    // Whole steps only, and none below the ordinary height: 719 gives 79 / 80 = 0 steps, 800 gives
    // 160 / 80 = 2 steps and so 16 points more than the small side, up to the large side.
    const int steps = std::max(0, height - ordinaryHeight) / heightPerStep;
    return std::min(PhotoRow::largeThumbnailSide, PhotoRow::smallThumbnailSide + 8 * steps);
}

void Sidebar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const int side = thumbnailSideFor(height());
    // Goes through hidden rows too, so a photo that returns to the job has the right size at once.
    for (const auto& [index, row] : m_rows) row->setThumbnailSide(side);
}

PhotoRow* Sidebar::rowOf(int photoIndex) const {
    auto it = m_rows.find(photoIndex);
    return it == m_rows.end() ? nullptr : it->second;
}

// Follows m_shownOrder, so rows of photos out of the job are left out. syncRows() has made a row
// for each index in it, hence no null entries.
std::vector<PhotoRow*> Sidebar::rowsInOrder() const {
    std::vector<PhotoRow*> rows;
    for (int index : m_shownOrder) rows.push_back(rowOf(index));
    return rows;
}

void Sidebar::sync() {
    const StackSettings& stack = m_model.stack();
    {
        const QSignalBlocker quiet(m_blend);
        m_blend->setCurrentIndex(m_blend->findData(int(stack.mode)));
    }
    m_blendHint->setText(Translation::label(StackModes::info(stack.mode).hint));
    m_kappaLabel->setVisible(stack.mode == StackMode::clipped);
    m_kappa->setVisible(stack.mode == StackMode::clipped);
    {
        const QSignalBlocker quiet(m_kappa);
        // The box rounds to one decimal and clamps to its range: a model value of 2.53 shows as
        // 2.5, and with signals blocked the model keeps 2.53.
        m_kappa->setValue(stack.kappa);
    }
    const bool referenceMode = m_model.whiteEdgeFill() == WhiteEdgeFill::reference;
    {
        const QSignalBlocker quiet(m_whiteEdges);
        m_whiteEdges->setCurrentIndex(m_whiteEdges->findData(int(m_model.whiteEdgeFill())));
    }
    m_referenceLabel->setVisible(referenceMode);
    m_reference->setVisible(referenceMode);
    m_gapsOnly->setVisible(referenceMode);
    syncReferenceEntries();
    {
        const QSignalBlocker quiet(m_gapsOnly);
        m_gapsOnly->setChecked(m_model.referenceOnlyForGaps());
    }
    {
        const QSignalBlocker quiet(m_align);
        m_align->setChecked(m_model.alignPhotos());
    }
    {
        // A merge to HDR always matches exposures, the focus stack and exposure fusion never.
        const QSignalBlocker quiet(m_matchExposure);
        // Shows whether exposures are scaled in effect, which the mode may decide, and leaves the
        // switch usable just where the mode leaves the choice to the user.
        m_matchExposure->setChecked(m_model.stack().scalesExposure());
        m_matchExposure->setEnabled(StackModes::info(m_model.stack().mode).exposures ==
                                    ExposureScaling::chosen);
    }
    syncRows();
}

// Entry 0 is the prompt, so layer position p sits at entry p + 1. With a layer order of {2, 0} the
// picker holds the prompt (-1), "1." with the name of input 2 (data 2) and "2." with the name of
// input 0 (data 0).
void Sidebar::syncReferenceEntries() {
    const auto& inputs = m_model.manifest().inputs;
    const std::vector<int>& order = m_model.layerOrder();
    QStringList entries{tr("Choose full-frame original…")};
    for (size_t p = 0; p < order.size(); ++p)
        entries << TextFormat::referenceEntry(int(p),
                                              TextFormat::fromUtf8(inputs[size_t(order[p])].name));

    const QSignalBlocker quiet(m_reference);
    if (entries != m_referenceEntries) {
        m_reference->clear();
        m_reference->addItem(entries.front(), -1);
        for (size_t p = 0; p < order.size(); ++p)
            m_reference->addItem(entries[qsizetype(p + 1)], order[p]);
        m_referenceEntries = entries;
    }
    // No reference becomes -1, which finds the prompt.
    m_reference->setCurrentIndex(m_reference->findData(m_model.referenceIndex().value_or(-1)));
}

// Missing rows are made first, since at() below throws for an index without one. Then the layout
// is emptied of rows and refilled: going from {0, 1, 2} to {2, 0} puts row 2 at position 0 and row
// 0 at position 1, while row 1 stays hidden but alive in m_rows.
void Sidebar::syncRows() {
    const std::vector<int>& order = m_model.layerOrder();
    if (order != m_shownOrder) {
        // Photos added since get their rows; those taken out of the job hide theirs.
        for (int index : order)
            if (!m_rows.count(index)) addRow(index);
        for (const auto& [index, row] : m_rows) {
            m_rowsLayout->removeWidget(row);
            row->hide();
        }
        for (size_t p = 0; p < order.size(); ++p) {
            m_rowsLayout->insertWidget(int(p), m_rows.at(order[p]));
            m_rows.at(order[p])->show();
        }
        m_shownOrder = order;
    }
    // Runs for an unchanged order as well, so the rows are refreshed on each sync().
    for (size_t p = 0; p < order.size(); ++p) m_rows.at(order[p])->sync(int(p));
}

// Two passes, so that focus inside a lower row wins over the pointer resting on an upper one. The
// last resort needs a layer order with at least one photo.
int Sidebar::heldPhoto() const {
    const std::vector<PhotoRow*> rows = rowsInOrder();
    const QWidget* focus = QApplication::focusWidget();
    for (PhotoRow* row : rows)
        if (focus && row->isAncestorOf(focus)) return row->photoIndex();
    for (PhotoRow* row : rows)
        if (row->underMouse()) return row->photoIndex();
    return m_model.layerOrder().front();
}
