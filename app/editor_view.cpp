// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/editor_view.h"

#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QSplitter>
#include <QUrl>
#include <QVBoxLayout>

#include "app/appearance.h"
#include "app/preview_pane.h"
#include "app/sidebar.h"
#include "app/text_format.h"
#include "app/translation/translation.h"
#include "editor/editor_model.h"

namespace {

constexpr int kPadding = 14;

// A control that takes typed text, for which Return means "done typing".
bool isTextField(const QWidget* widget) {
    // Decides whose Return it is in eventFilter(). A combo box counts only while it can be edited;
    // a plain picker such as the format box does not. Null is answered with false.
    if (!widget) return false;
    if (qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget))
        return true;
    const auto* combo = qobject_cast<const QComboBox*>(widget);
    return combo && combo->isEditable();
}

// The prominent style: filled with the accent colour while enabled.
void makeProminent(QPushButton& button) {
    // Only the active and inactive groups are recoloured. The disabled group keeps the style's own
    // colours, so the button still looks disabled while nothing can be saved.
    QPalette palette = button.palette();
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Button, palette.color(group, QPalette::Highlight));
        palette.setColor(group, QPalette::ButtonText,
                         palette.color(group, QPalette::HighlightedText));
    }
    button.setPalette(palette);
}

}  // namespace

// The widgets are built first, then the actions, and sync() comes last because it touches all of
// them. The model is held by reference and must outlive the view; close and saveAs may be empty
// and are tested before each call.
EditorView::EditorView(EditorModel& model, std::function<void()> close,
                       std::function<void()> saveAs, QWidget* parent)
    : QWidget(parent),
      m_model(model),
      m_close(std::move(close)),
      m_saveAsAction(std::move(saveAs)) {
    setObjectName(QStringLiteral("editorView"));
    setMinimumSize(690, 440);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    m_splitter = new QSplitter(Qt::Horizontal, this);
    m_splitter->setChildrenCollapsible(false);
    m_preview = new PreviewPane(m_model, m_splitter);
    m_sidebar = new Sidebar(m_model, m_splitter);
    m_splitter->addWidget(m_preview);
    m_splitter->addWidget(m_sidebar);
    // All extra width goes to the preview when the window grows, while the sidebar keeps its own;
    // the sizes below are only the initial split.
    m_splitter->setStretchFactor(0, 1);
    m_splitter->setStretchFactor(1, 0);
    m_splitter->setSizes({620, 305});
    root->addWidget(m_splitter, 1);

    root->addWidget(Appearance::makeDivider(this));
    m_actionBar = makeActionBar();
    root->addWidget(m_actionBar);

    // The keyboard equivalents act only while their buttons would.
    m_defaultAction = new QAction(this);
    // Return and the keypad's Enter are different keys in Qt, so both are listed.
    m_defaultAction->setShortcuts({QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)});
    m_defaultAction->setShortcutContext(Qt::WindowShortcut);
    connect(m_defaultAction, &QAction::triggered, this, [this] {
        // isEnabled() is also false while the whole action bar is disabled, so this covers a
        // running save as well as a job that cannot be saved.
        if (m_saveToLightroom->isEnabled()) m_model.saveToLightroom();
    });
    // Return in a text field is the field's: it sees every key the shortcuts would take first.
    qApp->installEventFilter(this);
    addAction(m_defaultAction);
    m_cancelAction = new QAction(this);
    m_cancelAction->setShortcut(QKeySequence(Qt::Key_Escape));
    m_cancelAction->setShortcutContext(Qt::WindowShortcut);
    connect(m_cancelAction, &QAction::triggered, this, [this] {
        if (m_cancel->isEnabled() && m_close) m_close();
    });
    addAction(m_cancelAction);
    // The same key while a save runs; the two are never enabled together.
    m_cancelSaveAction = new QAction(this);
    m_cancelSaveAction->setShortcut(QKeySequence(Qt::Key_Escape));
    m_cancelSaveAction->setShortcutContext(Qt::WindowShortcut);
    connect(m_cancelSaveAction, &QAction::triggered, this, [this] { m_model.cancelSave(); });
    addAction(m_cancelSaveAction);

    // Photos dropped from a file manager join the job.
    setAcceptDrops(true);

    connect(&m_model, &EditorModel::changed, this, &EditorView::sync);
    // Fills the widgets for the first time. No preview is requested yet, because m_lastInputs
    // stays empty until the view is shown.
    sync();
}

EditorView::~EditorView() = default;

// Qt sends ShortcutOverride to the focused widget before it matches shortcuts; if the event is
// accepted, the key is delivered as an ordinary key press and no shortcut fires. The filter sits
// on the application because that event goes to the field, not to this view. It therefore sees
// every event in the program, and anything else is passed on at once.
bool EditorView::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::ShortcutOverride || !watched->isWidgetType())
        return QWidget::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    auto* widget = static_cast<QWidget*>(watched);
    // The keypad's Enter carries KeypadModifier, which must not count as a modifier here.
    // Ctrl+Return does count and is left alone.
    const bool unmodified = (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    const bool isReturn = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    // isAncestorOf() limits this to fields inside the view, so dialogs keep their own handling of
    // Return.
    if (unmodified && isReturn && isTextField(widget) && isAncestorOf(widget)) {
        // Accepted, the key goes to the field, which commits what was typed.
        event->accept();
        return true;
    }
    // An open picker's list chooses on Return and closes on Escape when it sees the override;
    // accepted, the window's shortcuts leave the key to it.
    const QWidget* popup = widget->window();
    // A picker's list is a window of its own, and isAncestorOf() does not look across windows, so
    // the popup's parent is tested instead. Unlike the text field case, the event is accepted but
    // not swallowed: the list still has to see it.
    if (unmodified && (isReturn || key->key() == Qt::Key_Escape) &&
        popup->windowType() == Qt::Popup && popup->parentWidget() &&
        isAncestorOf(popup->parentWidget()))
        event->accept();
    return QWidget::eventFilter(watched, event);
}

// Also sets the label, picker and button members that sync() and the keyboard actions use, so it
// has to run before either does.
QWidget* EditorView::makeActionBar() {
    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("actionBar"));
    auto* layout = new QHBoxLayout(bar);
    layout->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    layout->setSpacing(kPadding);

    m_canvasSize = new QLabel(bar);
    m_canvasSize->setFont(Appearance::calloutFont(font()));
    Appearance::useSecondaryText(*m_canvasSize);
    layout->addWidget(m_canvasSize);
    layout->addStretch(1);

    auto* formatBox = new QHBoxLayout;
    formatBox->setSpacing(6);
    auto* formatLabel = new QLabel(tr("Format"), bar);
    m_format = new QComboBox(bar);
    // Each row carries its format's number as data, and both the handler below and sync() go by
    // that number, so the order of the rows is free to change.
    for (OutputFormat format : OutputFormats::allCases)
        m_format->addItem(Translation::label(OutputFormats::rawValue(format)), int(format));
    m_format->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    m_format->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_format->setAccessibleName(formatLabel->text());
    formatLabel->setBuddy(m_format);
    // activated is emitted only when the user picks a row. When sync() sets the index itself this
    // does not run, so the model is not written back to.
    connect(m_format, &QComboBox::activated, this,
            [this](int row) { m_model.setFormat(OutputFormat(m_format->itemData(row).toInt())); });
    formatBox->addWidget(formatLabel);
    formatBox->addWidget(m_format);
    layout->addLayout(formatBox);

    m_cancel = new QPushButton(tr("Cancel"), bar);
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        if (m_close) m_close();
    });
    m_saveAs = new QPushButton(tr("Save As…"), bar);
    connect(m_saveAs, &QPushButton::clicked, this, [this] {
        if (m_saveAsAction) m_saveAsAction();
    });
    m_saveToLightroom = new QPushButton(TextFormat::saveToHost(m_model.manifest()), bar);
    m_saveToLightroom->setToolTip(TextFormat::saveToHostToolTip(m_model.manifest()));
    makeProminent(*m_saveToLightroom);
    connect(m_saveToLightroom, &QPushButton::clicked, this, [this] { m_model.saveToLightroom(); });
    for (QPushButton* button : {m_cancel, m_saveAs, m_saveToLightroom}) {
        button->setAutoDefault(false);
        layout->addWidget(button);
    }
    m_saveToLightroom->setDefault(true);
    return bar;
}

// Copies the model's state into the widgets after every change and has to give the same result
// when repeated, since a call can lead to another through refresh() or a dismissed alert.
void EditorView::sync() {
    const bool busy = m_model.busy();
    const bool canSave = m_model.canSave();
    m_preview->sync();
    m_sidebar->sync();
    m_sidebar->setEnabled(!busy);
    m_actionBar->setEnabled(!busy);

    m_canvasSize->setText(TextFormat::canvasSize(m_model.size()));
    m_format->setCurrentIndex(m_format->findData(int(m_model.format())));
    m_saveAs->setEnabled(canSave);
    m_saveToLightroom->setEnabled(canSave);
    m_defaultAction->setEnabled(canSave);
    // Both actions use Escape. Were they enabled together, Qt would treat the key as ambiguous and
    // trigger neither, so one requires busy to be false and the other a save that can be
    // cancelled.
    m_cancelAction->setEnabled(!busy);
    m_cancelSaveAction->setEnabled(m_model.canCancelSave());

    syncAlert();
    // Last, because it may call refresh(), whose changes run sync() again from the start.
    observePreviewInputs();
}

// The settings whose change calls for a new preview. One that alters the picture but is missing
// here would leave the old preview standing; the output format is left out, so choosing another
// does not redraw.
EditorView::PreviewInputs EditorView::previewInputs() const {
    return {m_model.weights(),        m_model.whiteEdgeFill(),
            m_model.referenceIndex(), m_model.referenceOnlyForGaps(),
            m_model.stackInEffect(),  m_model.alignPhotos(),
            m_model.canvasPhoto(),    m_model.soloPhoto(),
            m_model.blendOrder()};
}

// When a weight changes, the new inputs differ, are stored, and refresh() runs. The sync() this
// causes finds them equal and stops. Were they stored after refresh(), that nested call would see
// the difference again and call refresh() once more.
void EditorView::observePreviewInputs() {
    if (!m_lastInputs) return;
    PreviewInputs now = previewInputs();
    if (now == *m_lastInputs) return;
    // Remember first: refresh() publishes changes of its own, which come back through sync().
    m_lastInputs = std::move(now);
    m_model.refresh();
}

// Keeps at most one alert in step with the model's error: a new error opens it, a different one
// replaces its text, and a cleared one closes it.
void EditorView::syncAlert() {
    const std::optional<QString>& error = m_model.error();
    if (!error) {
        if (m_alert) m_alert->done(QMessageBox::Ok);
        return;
    }
    const QString text = Translation::message(*error);
    if (m_alert) {
        if (m_alert->text() != text) m_alert->setText(text);
        return;
    }
    m_alert = new QMessageBox(QMessageBox::Warning, tr("Tessary"), text, QMessageBox::Ok, window());
    // A message may contain characters such as "<" from a file name; as plain text they are shown
    // instead of being read as markup.
    m_alert->setTextFormat(Qt::PlainText);
    m_alert->button(QMessageBox::Ok)->setIcon(QIcon());
    m_alert->setAttribute(Qt::WA_DeleteOnClose);
    // However the alert goes away, the message it showed is dealt with.
    connect(m_alert, &QMessageBox::finished, this, [this] {
        // Cleared before the error is reset, so that a change published by setError() finds no
        // alert in syncAlert() and does not try to finish this one a second time.
        m_alert.clear();
        m_model.setError(std::nullopt);
    });
    // open() returns at once, so sync() is not held up while the alert is on screen.
    m_alert->open();
}

// Keeps the local files in the order they were dropped and skips other links, so a drop of only
// web addresses gives an empty list, which both drop handlers turn down.
std::vector<std::filesystem::path> EditorView::droppedFiles(const QMimeData& data) {
    std::vector<std::filesystem::path> files;
    for (const QUrl& url : data.urls())
        if (url.isLocalFile()) files.emplace_back(url.toLocalFile().toStdString());
    return files;
}

void EditorView::dragEnterEvent(QDragEnterEvent* event) {
    if (m_model.canAddPhotos() && !droppedFiles(*event->mimeData()).empty())
        event->acceptProposedAction();
}

void EditorView::dropEvent(QDropEvent* event) {
    const std::vector<std::filesystem::path> files = droppedFiles(*event->mimeData());
    // Asked again at the drop, since the model's answer may have changed since the drag entered
    // the window.
    if (!m_model.canAddPhotos() || files.empty()) return;
    m_model.addPhotos(files);
    event->acceptProposedAction();
}

void EditorView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Taken at the first showing only, and before start(), so that an input changed from then on
    // is noticed by observePreviewInputs(). Later showings keep the inputs last seen.
    if (!m_lastInputs) m_lastInputs = previewInputs();
    m_model.start();
}

// While the backslash is held, the preview shows the sidebar's held photo alone. Repeats are
// accepted but change nothing, so the photo chosen at the first press stays.
void EditorView::keyPressEvent(QKeyEvent* event) {
    if (event->key() != Qt::Key_Backslash || m_model.busy()) return QWidget::keyPressEvent(event);
    if (!event->isAutoRepeat()) m_model.setSoloPhoto(m_sidebar->heldPhoto());
    event->accept();
}

// Does not ask busy(), unlike the press, so the single-photo view also ends when a save began
// while the key was down. A held key can send repeated releases too; ignoring them keeps the
// preview from flickering.
void EditorView::keyReleaseEvent(QKeyEvent* event) {
    if (event->key() != Qt::Key_Backslash) return QWidget::keyReleaseEvent(event);
    if (!event->isAutoRepeat()) m_model.setSoloPhoto(std::nullopt);
    event->accept();
}
