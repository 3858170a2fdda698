// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/photo_row.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QAccessibleWidget>
#include <QAction>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QSignalBlocker>
#include <QSlider>
#include <QStyleOptionToolButton>
#include <QStylePainter>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <functional>
#include <mutex>

#include "app/appearance.h"
#include "app/text_format.h"
#include "editor/editor_model.h"

namespace {

// Builds one photo's row and keeps it in step with the EditorModel. User input goes straight to
// the model, addressed by photo index for opacity, exposure, solo view and removal, and by layer
// position for moves. Values come back through sync(), which fills the widgets while holding back
// the signals of the slider and the exposure box, so that a refresh is not taken for an edit. The
// constructor reads only the photo's name from the model, so the row shows the real state once
// sync() has run. Typing an opacity swaps the value label for a text field, with editValue(),
// eventFilter() and finishEditing() sharing that exchange.
constexpr qreal kThumbnailRadius = 5;
constexpr qreal kMarkWidth = 2.5;  // the ring around the reference photo's thumbnail

}  // namespace

// The photo's thumbnail filling a rounded square; a plain grey square until it is loaded.
class PhotoRow::Thumbnail : public QWidget {
  public:
    // held runs with true when the user presses the thumbnail and false when he lets go.
    Thumbnail(QWidget* parent, std::function<void(bool)> held)
        : QWidget(parent), m_held(std::move(held)) {
        setFixedSize(PhotoRow::smallThumbnailSide, PhotoRow::smallThumbnailSide);
        setToolTip(PhotoRow::tr("Hold to see this photo alone"));
    }

    void setMarked(bool marked) {
        // sync() calls this on every refresh, so an unchanged mark must not cost a repaint.
        if (marked == m_marked) return;
        m_marked = marked;
        update();
    }
    bool marked() const { return m_marked; }

    void setImage(const QImage& image) {
        // The cache key identifies the image data, not its look: copies sharing the same data
        // compare equal and skip the repaint, while an identical picture loaded separately is
        // drawn again.
        if (image.cacheKey() == m_image.cacheKey()) return;
        m_image = image;
        update();
    }
    bool hasImage() const { return !m_image.isNull(); }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), kThumbnailRadius, kThumbnailRadius);
        // The clip rounds the photo's corners as well as the grey fill's.
        painter.setClipPath(clip);
        QColor fill = Appearance::secondaryTextColor(palette());
        fill.setAlphaF(0.15f);
        painter.fillPath(clip, fill);
        // With no image the square stays plain: the reference ring further down is skipped too,
        // even when the mark is set.
        if (m_image.isNull()) return;
        // Aspect fill: the shorter side fills the square, the overflow is cut off.
        QSizeF shown =
            QSizeF(m_image.size()).scaled(QSizeF(size()), Qt::KeepAspectRatioByExpanding);
        // A 300 x 200 photo in a 60 x 60 square is scaled to 90 x 60. Centring then puts its left
        // edge at -15 and its right edge at 75, so 15 pixels are cut off on either side.
        QRectF target(QPointF(0, 0), shown);
        target.moveCenter(QRectF(rect()).center());
        painter.drawImage(target, m_image);
        if (!m_marked) return;
        painter.setClipping(false);
        // A pen is centred on the line it draws, so the rectangle moves in by half the pen's
        // width, 1.25, to keep the whole ring inside the widget.
        const qreal inset = kMarkWidth / 2;
        painter.setPen(QPen(palette().color(QPalette::Highlight), kMarkWidth));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset),
                                kThumbnailRadius, kThumbnailRadius);
    }

    void mousePressEvent(QMouseEvent* event) override {
        // Other buttons go to the base class, which ignores the event so that it reaches the row.
        // A left press stays here, and Qt sends its release here too, even when the pointer has
        // left the thumbnail by then.
        if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
        if (m_held) m_held(true);
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
        if (m_held) m_held(false);
    }

  private:
    QImage m_image;
    bool m_marked = false;  // the ring of the reference photo
    // May be empty, so both mouse handlers test it before calling.
    std::function<void(bool)> m_held;
};

// One line of text elided in the middle; the full text is the tooltip.
class PhotoRow::ElidedLabel : public QWidget {
  public:
    explicit ElidedLabel(QWidget* parent) : QWidget(parent) {
        // The Ignored policy makes the layout disregard the text's width: the label takes whatever
        // space is left, and a long name cannot widen the row.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    }

    void setText(const QString& text) {
        if (text == m_text) return;
        m_text = text;
        setToolTip(TextFormat::plainToolTip(text));
        setAccessibleName(text);
        // The size hint is computed from the text, so the layout has to be told that it changed.
        updateGeometry();
        update();
    }
    const QString& text() const { return m_text; }
    // Computed from the current width on each call, so a resized label elides correctly with no
    // stored state to update.
    QString shownText() const { return fontMetrics().elidedText(m_text, Qt::ElideMiddle, width()); }

    QSize sizeHint() const override {
        return {fontMetrics().horizontalAdvance(m_text), fontMetrics().height()};
    }
    QSize minimumSizeHint() const override { return {0, fontMetrics().height()}; }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(rect(), Qt::AlignVCenter | Qt::AlignLeft, shownText());
    }

  private:
    QString m_text;
};

namespace {

// A borderless button that draws only its chevron.
class ChevronButton : public QToolButton {
  public:
    ChevronButton(bool up, QWidget* parent) : QToolButton(parent), m_up(up) {
        setAutoRaise(true);
        // The button can be reached with Tab, but a click leaves the keyboard focus where it was.
        setFocusPolicy(Qt::TabFocus);
        setFixedSize(22, 18);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QStylePainter painter(this);
        QStyleOptionToolButton option;
        initStyleOption(&option);
        // Icon and text are emptied so that the style paints only the button's background and its
        // hover and pressed states; the chevron is then drawn on top.
        option.icon = QIcon();
        option.text.clear();
        painter.drawComplexControl(QStyle::CC_ToolButton, option);

        painter.setRenderHint(QPainter::Antialiasing);
        const QPalette::ColorGroup group = isEnabled() ? QPalette::Active : QPalette::Disabled;
        QColor ink = palette().color(group, QPalette::ButtonText);
        if (!isEnabled()) ink.setAlphaF(0.45f);
        painter.setPen(QPen(ink, 1.7, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        const QPointF c = QRectF(rect()).center();
        // The sign of h turns the chevron over. Since y grows downwards, -2.4 puts the ends 2.4
        // below the centre and the tip 2.4 above it, pointing up; +2.4 does the reverse.
        const qreal w = 4.5, h = m_up ? -2.4 : 2.4;
        QPainterPath chevron;
        chevron.moveTo(c.x() - w, c.y() - h);
        chevron.lineTo(c.x(), c.y() + h);
        chevron.lineTo(c.x() + w, c.y() - h);
        painter.drawPath(chevron);
    }

  private:
    bool m_up;
};

// Return and Enter, which the window otherwise takes for "Save to Lightroom", and Escape, which
// it takes for "Cancel".
bool isEditingKey(const QKeyEvent& key) {
    // Enter on the numeric keypad carries KeypadModifier, so that one is masked out. With another
    // modifier, such as Shift or Ctrl, the key does not count as an editing key.
    return (key.modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier &&
           (key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter ||
            key.key() == Qt::Key_Escape);
}

// The opacity slider, with a class name of its own so its accessible value can be spoken.
class OpacitySlider : public QSlider {
    Q_OBJECT

  public:
    explicit OpacitySlider(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
        // Focus by click as well as by Tab lets the user pick the slider with the mouse, which
        // wheelEvent() below requires before it changes the value.
        setFocusPolicy(Qt::StrongFocus);
    }

  signals:
    // Enter on the focused slider: the user wants to type the value.
    void editRequested();

  protected:
    bool event(QEvent* event) override {
        // Qt sends ShortcutOverride before it looks for a matching shortcut. Accepting it makes
        // the key arrive as an ordinary press in keyPressEvent(); otherwise the window's shortcut
        // would take it.
        if (event->type() == QEvent::ShortcutOverride) {
            auto* key = static_cast<QKeyEvent*>(event);
            if (key->modifiers() == Qt::NoModifier &&
                (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
                event->accept();
                return true;
            }
        }
        return QSlider::event(event);
    }
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            emit editRequested();
            // Returning without the base class leaves the event accepted, so the key does not
            // travel on to the parent widgets.
            return;
        }
        QSlider::keyPressEvent(event);
    }

    // The wheel scrolls the photo list unless the user has picked this slider.
    void wheelEvent(QWheelEvent* event) override {
        if (!hasFocus()) {
            // An ignored wheel event is offered to the parent widgets, which is how the list gets
            // to scroll.
            event->ignore();
            return;
        }
        QSlider::wheelEvent(event);
    }
};

// Gives assistive technology the slider's value in two forms: a number with its limits and step
// through the value interface, and a spoken percentage through text(). Both read the live slider,
// so nothing is cached.
class OpacitySliderAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
  public:
    explicit OpacitySliderAccessible(QWidget* slider)
        : QAccessibleWidget(slider, QAccessible::Slider) {}

    QSlider* slider() const { return static_cast<QSlider*>(widget()); }

    void* interface_cast(QAccessible::InterfaceType type) override {
        // The cast is needed because the class has two bases: the caller gets an untyped pointer,
        // which must point at the value interface part and not at the start of the object.
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QString text(QAccessible::Text role) const override {
        if (role == QAccessible::Value) return TextFormat::spokenPercentage(slider()->value());
        return QAccessibleWidget::text(role);
    }
    QVariant currentValue() const override { return slider()->value(); }
    // Going through the slider clamps the number to its range and emits valueChanged, so a change
    // made by a screen reader reaches the model as a drag does.
    void setCurrentValue(const QVariant& value) override { slider()->setValue(value.toInt()); }
    QVariant maximumValue() const override { return slider()->maximum(); }
    QVariant minimumValue() const override { return slider()->minimum(); }
    QVariant minimumStepSize() const override { return slider()->singleStep(); }
};

// A photo's exposure in stops, signed: "+2.0 EV", "0.0 EV", "−1.3 EV".
class ExposureBox : public QDoubleSpinBox {
  public:
    explicit ExposureBox(QWidget* parent) : QDoubleSpinBox(parent) {
        setRange(-20, 20);
        setDecimals(1);
        setSingleStep(0.1);
        setSuffix(QStringLiteral(" EV"));
        // The value is reported when the user finishes typing, not at each key, so typing "1.5"
        // does not first send 1.0 to the model.
        setKeyboardTracking(false);
    }

  protected:
    // In the locale's digits and decimal separator ("+1,5 EV" in German), as the threshold.
    QString textFromValue(double value) const override {
        QLocale plain = locale();
        plain.setNumberOptions(QLocale::OmitGroupSeparator);
        const QString magnitude = plain.toString(std::abs(value), 'f', decimals());
        // The comparison is between rounded texts, so a value that shows as zero gets no sign:
        // -0.04 becomes "0.0", not "−0.0", while 0.06 becomes "+0.1".
        if (magnitude == plain.toString(0.0, 'f', decimals())) return magnitude;
        return (value > 0 ? QStringLiteral("+") : QStringLiteral("\u2212")) + magnitude;
    }
    double valueFromText(const QString& text) const override {
        return locale().toDouble(plainNumber(text));
    }
    QValidator::State validate(QString& text, int&) const override {
        const QString plain = plainNumber(text);
        // Text that may still grow into a number must not be refused, or the user could not clear
        // the box or begin with a sign. A lone "+" counts as empty here, because plainNumber()
        // removes it.
        if (plain.isEmpty() || plain == QStringLiteral("-")) return QValidator::Intermediate;
        bool ok = false;
        locale().toDouble(plain, &ok);
        return ok ? QValidator::Acceptable : QValidator::Invalid;
    }

  private:
    // The typed text without the suffix and a plus sign, with the minus sign as "-".
    QString plainNumber(const QString& text) const {
        QString plain = text;
        // Undoes what textFromValue() and the suffix add, so shown text can be read back: "−1.3
        // EV" becomes "-1.3", and "+1,5 EV" in a German locale becomes "1,5".
        plain.remove(suffix()).replace(QStringLiteral("\u2212"), QStringLiteral("-")).remove('+');
        return plain.trimmed();
    }
};

QAccessibleInterface* opacitySliderFactory(const QString& className, QObject* object) {
    // Qt asks with the class name from the meta-object, so this string must match the name of the
    // slider's class. After a rename in one place only, the slider would silently lose its spoken
    // value. Null tells Qt that this factory does not handle the object.
    if (className == QLatin1String("OpacitySlider") && object && object->isWidgetType())
        return new OpacitySliderAccessible(static_cast<QWidget*>(object));
    return nullptr;
}

}  // namespace

void installOpacitySliderAccessibility() {
    // Each row's constructor calls this function; the flag keeps it to one installation per
    // process.
    static std::once_flag once;
    std::call_once(once, [] { QAccessible::installFactory(opacitySliderFactory); });
}

// The model is kept by reference and must outlive the row. Nothing here changes m_index after
// construction, whereas m_position is set again by each sync().
PhotoRow::PhotoRow(EditorModel& model, int photoIndex, QWidget* parent)
    : QWidget(parent), m_model(model), m_index(photoIndex) {
    installOpacitySliderAccessibility();
    // at() throws std::out_of_range when the manifest has no input with this index.
    const QString name = TextFormat::fromUtf8(m_model.manifest().inputs.at(size_t(m_index)).name);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    row->setAlignment(Qt::AlignTop);
    m_thumbnail = new Thumbnail(this, [this](bool held) {
        // Letting go clears the solo view whether or not the model is busy, so it cannot stay on
        // after a press; a press while the model is busy also passes none.
        m_model.setSoloPhoto(held && !m_model.busy() ? std::optional<int>(m_index) : std::nullopt);
    });
    row->addWidget(m_thumbnail, 0, Qt::AlignTop);
    row->addLayout(makeDetails(name), 1);
    row->addLayout(makeMoveButtons(name));

    m_remove = new QAction(tr("Remove from job"), this);
    connect(m_remove, &QAction::triggered, this, [this] { m_model.removePhoto(m_index); });
    addAction(m_remove);
    // A right click on the row shows the actions added to it as a menu, here the single removal
    // action.
    setContextMenuPolicy(Qt::ActionsContextMenu);
}

QLayout* PhotoRow::makeDetails(const QString& name) {
    auto* details = new QVBoxLayout;
    details->setSpacing(4);
    auto* title = new QHBoxLayout;
    title->setSpacing(6);
    m_name = new ElidedLabel(this);
    m_name->setText(name);
    title->addWidget(m_name, 1);
    title->addSpacing(4);
    m_value = new QLabel(this);
    m_value->setTextFormat(Qt::PlainText);
    m_value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    Appearance::useSecondaryText(*m_value);
    m_value->setToolTip(tr("Double-click to type the opacity"));
    // A QLabel has no double-click signal, so eventFilter() watches for that event.
    m_value->installEventFilter(this);
    title->addWidget(m_value);
    m_valueEditor = new QLineEdit(this);
    m_valueEditor->setValidator(new QIntValidator(0, 100, m_valueEditor));
    m_valueEditor->setAlignment(Qt::AlignRight);
    m_valueEditor->setMaxLength(3);
    m_valueEditor->setAcceptDrops(false);  // dropped files are photos for the window
    m_valueEditor->setFixedWidth(
        m_valueEditor->fontMetrics().horizontalAdvance(QStringLiteral("1000")) + 12);
    m_valueEditor->setAccessibleName(tr("%1 opacity in percent").arg(name));
    m_valueEditor->installEventFilter(this);
    m_valueEditor->hide();
    // The field emits this on Return with an acceptable value and also when it loses the focus, so
    // clicking elsewhere applies the typed value. Escape is caught earlier, in eventFilter(), and
    // discards it.
    connect(m_valueEditor, &QLineEdit::editingFinished, this, [this] { finishEditing(true); });
    connect(m_valueEditor, &QLineEdit::textEdited, this, [this] { m_rangeNote->hide(); });
    title->addWidget(m_valueEditor);
    details->addLayout(title);

    // Shown when Return finds a value the field does not take.
    m_rangeNote = new QLabel(tr("Type an opacity from 0 to 100."), this);
    m_rangeNote->setFont(Appearance::captionFont(font()));
    m_rangeNote->setWordWrap(true);
    m_rangeNote->hide();
    details->addWidget(m_rangeNote);

    auto* slider = new OpacitySlider(this);
    m_slider = slider;
    m_slider->setRange(0, 100);
    m_slider->setSingleStep(1);
    m_slider->setPageStep(10);
    m_slider->setAccessibleName(tr("%1 opacity").arg(name));
    // Fires for drags, keys, the wheel and accessibility changes alike; only sync() suppresses it.
    connect(m_slider, &QSlider::valueChanged, this,
            [this](int value) { m_model.setOpacity(value, m_index); });
    connect(slider, &OpacitySlider::editRequested, this, &PhotoRow::editValue);
    // A whole drag is one undo step.
    connect(m_slider, &QSlider::sliderPressed, this, [this] { m_model.beginEditGroup(); });
    // Must stay paired with the press above, or the edit group would remain open. Key and wheel
    // changes send neither signal, so they reach the model outside such a group.
    connect(m_slider, &QSlider::sliderReleased, this, [this] { m_model.endEditGroup(); });
    details->addWidget(m_slider);

    m_referenceNote = new QLabel(tr("Reference photo"), this);
    m_referenceNote->setFont(Appearance::headlineFont(Appearance::captionFont(font())));
    QPalette accent = m_referenceNote->palette();
    accent.setColor(QPalette::WindowText, accent.color(QPalette::Highlight));
    m_referenceNote->setPalette(accent);
    details->addWidget(m_referenceNote);

    m_canvasNote = new QLabel(tr("Sets the canvas size"), this);
    m_canvasNote->setFont(Appearance::captionFont(font()));
    Appearance::useSecondaryText(*m_canvasNote);
    details->addWidget(m_canvasNote);

    m_alignmentNote = new QLabel(tr("Not aligned"), this);
    m_alignmentNote->setFont(Appearance::captionFont(font()));
    Appearance::useSecondaryText(*m_alignmentNote);
    m_alignmentNote->setVisible(false);
    details->addWidget(m_alignmentNote);

    m_exposure = new ExposureBox(this);
    m_exposure->setAccessibleName(tr("%1 exposure").arg(name));
    m_exposure->setToolTip(tr("Exposure relative to the photo that sets the canvas"));
    // Hidden until sync() finds that the model has exposures to show.
    m_exposure->setVisible(false);
    connect(m_exposure, &QDoubleSpinBox::valueChanged, this,
            [this](double ev) { m_model.setExposure(m_index, ev); });
    details->addWidget(m_exposure, 0, Qt::AlignLeft);
    return details;
}

QLayout* PhotoRow::makeMoveButtons(const QString& name) {
    auto* moves = new QVBoxLayout;
    moves->setSpacing(4);
    auto makeButton = [&](bool up) {
        auto* button = new ChevronButton(up, this);
        button->setAccessibleName(up ? tr("Move %1 up").arg(name) : tr("Move %1 down").arg(name));
        button->setToolTip(up ? tr("Move layer up") : tr("Move layer down"));
        connect(button, &QToolButton::clicked, this, [this, up] {
            // m_position is read at the moment of the click, so it is the position from the latest
            // sync(). The model changes before moved() is emitted, so listeners already find the
            // new order.
            m_model.moveLayer(m_position, up ? -1 : 1);
            emit moved();
        });
        moves->addWidget(button, 0, Qt::AlignHCenter);
        return button;
    };
    m_up = makeButton(true);
    m_down = makeButton(false);
    return moves;
}

// Takes the row's place in the layer order, which is separate from the photo's index: weights,
// exposures and notes are looked up by index, while the position serves only the move buttons.
void PhotoRow::sync(int position) {
    m_position = position;
    const std::vector<double> weights = m_model.weights();
    const double weight = weights.at(size_t(m_index));
    const bool gapOnly = m_model.isGapOnlyReference(m_index);
    const int canvasPhoto = m_model.canvasSizePhoto();

    m_thumbnail->setImage(m_model.thumbnailImage(m_index));
    m_value->setText(gapOnly ? tr("Gaps only") : TextFormat::percentage(weight));
    {
        // Without the blocker, setValue() would send the truncated number back to the model: a
        // weight of 33.7 would turn into 33 merely by being shown. The braces end the blocking
        // right after the call.
        const QSignalBlocker quiet(m_slider);
        m_slider->setValue(static_cast<int>(weight));
    }
    // isHidden() tells whether the slider itself was hidden; isVisible() would also be false while
    // a parent is not shown.
    if (m_slider->isHidden() != gapOnly) m_slider->setHidden(gapOnly);
    m_canvasNote->setVisible(canvasPhoto == m_index);
    const bool reference = m_model.selectedReference() == m_index;
    m_thumbnail->setMarked(reference);
    m_referenceNote->setVisible(reference);
    m_alignmentNote->setVisible(m_model.isNotAligned(m_index));
    m_remove->setEnabled(m_model.canRemovePhoto(m_index));
    const std::vector<double> exposures = m_model.exposures();
    m_exposure->setVisible(m_model.stack().scalesExposure() && !exposures.empty());
    // The list can be empty, and at() would then throw.
    if (!exposures.empty()) {
        // The box rounds to one decimal, so an unblocked refresh would write 1.26 back to the
        // model as 1.3.
        const QSignalBlocker quiet(m_exposure);
        m_exposure->setValue(exposures.at(size_t(m_index)));
        // Exposures are relative to this photo, so its own cannot be edited. The question goes to
        // canvasPhoto(), not to the canvasSizePhoto() that decides the canvas note above.
        m_exposure->setEnabled(m_index != m_model.canvasPhoto());
    }
    m_up->setEnabled(position > 0);
    // With three layers, position 1 can move down (2 < 3) but position 2 cannot (3 < 3 is false).
    m_down->setEnabled(position + 1 < int(m_model.layerOrder().size()));
}

void PhotoRow::editValue() {
    // A photo used only for gaps has no opacity on show to edit, and a field already open must
    // keep what has been typed so far.
    if (m_model.isGapOnlyReference(m_index) || !m_valueEditor->isHidden()) return;
    m_valueEditor->setText(QString::number(m_slider->value()));
    m_value->hide();
    m_valueEditor->show();
    m_valueEditor->setFocus(Qt::OtherFocusReason);
    // With everything selected, the first digit typed replaces the old value.
    m_valueEditor->selectAll();
}

void PhotoRow::finishEditing(bool apply) {
    // Stops the second call, which arrives when hiding the field takes its focus away.
    if (m_valueEditor->isHidden()) return;
    // Hidden first: hiding takes the focus away, which ends the editing a second time.
    const QString typed = m_valueEditor->text();
    // Has to be read before hide(), which drops the focus. Only when the field still had it does
    // the focus move to the slider; after a click elsewhere it stays where the user put it.
    const bool hadFocus = m_valueEditor->hasFocus();
    m_rangeNote->hide();
    m_valueEditor->hide();
    m_value->show();
    if (hadFocus) m_slider->setFocus(Qt::OtherFocusReason);
    bool ok = false;
    const int value = typed.toInt(&ok);
    // An empty field fails the conversion, so the opacity stays as it was; the same happens on
    // Escape, where apply is false.
    if (apply && ok && value >= 0 && value <= 100) m_model.setOpacity(value, m_index);
}

// Returning true stops the event before the watched widget sees it. This is how Escape and a
// refused Return are kept from the line edit.
bool PhotoRow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_value && event->type() == QEvent::MouseButtonDblClick) {
        editValue();
        return true;
    }
    if (watched == m_valueEditor) {
        if (event->type() == QEvent::ShortcutOverride &&
            isEditingKey(*static_cast<QKeyEvent*>(event))) {
            // Accepting the override makes Return and Escape arrive as key presses in the field,
            // where the branch below handles them.
            event->accept();  // the field's own keys while it is open
            return true;
        }
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Escape) {
                finishEditing(false);
                return true;
            }
            // The field keeps a value outside 0-100 and says which values it takes.
            if ((key == Qt::Key_Return || key == Qt::Key_Enter) &&
                !m_valueEditor->hasAcceptableInput()) {
                m_rangeNote->show();
                return true;
            }
        }
    }
    // Return with an acceptable value passes through here to the line edit, whose editingFinished
    // signal then calls finishEditing(true).
    return QWidget::eventFilter(watched, event);
}

QString PhotoRow::valueText() const {
    // The text as shown, which is a percentage or the "Gaps only" wording.
    return m_value->text();
}

QString PhotoRow::shownName() const {
    // The cast holds because makeDetails() always creates m_name as an ElidedLabel.
    return static_cast<ElidedLabel*>(m_name)->shownText();
}

QWidget* PhotoRow::nameLabel() const {
    return m_name;
}

QWidget* PhotoRow::thumbnail() const {
    return m_thumbnail;
}

bool PhotoRow::marksReference() const {
    return m_thumbnail->marked();
}

void PhotoRow::setThumbnailSide(int side) {
    // The thumbnail paints from its current rectangle, so the photo is fitted to the new side; the
    // corner radius and the ring's width stay the same.
    m_thumbnail->setFixedSize(side, side);
}

#include "photo_row.moc"
