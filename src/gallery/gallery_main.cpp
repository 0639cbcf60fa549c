// Renders every control of the kit in each of its states into PNG files, for looking at the
// design without walking through the program.
#include "core/audio/audio_level_source.h"
#include "core/theme/app_theme.h"
#include "ui/practice/practice_controls.h"
#include "ui/practice/recording_waveform.h"
#include "ui/practice/score_views.h"
#include "ui/practice/shadow_mic_icon.h"
#include "ui/bottom_sheet.h"
#include "ui/buttons.h"
#include "ui/card.h"
#include "ui/chip.h"
#include "ui/dialogs.h"
#include "ui/notice_host.h"
#include "ui/progress_indicators.h"
#include "ui/tab_switcher.h"
#include "ui/text_field.h"
#include "ui/top_app_bar.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QTextStream>
#include <QVBoxLayout>

#include <cmath>

using namespace kestrune;

namespace {

// Set once by main before the first picture; shoot builds each file path from it.
QDir outDir;
int written = 0;

// Runs the event loop for at least ms milliseconds instead of sleeping, so paints, timers and
// animations go on meanwhile. Each pass handles events for up to 10 ms, so the wait can end
// slightly late. The program has no app.exec(), which makes this the place where events get
// handled.
void settle(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Gives a control keyboard focus the way Tab would: the window must be active for it to show.
void focusByKeyboard(QWidget* page, QWidget* control)
{
    // The order matters: the page is shown and activated first, and the 50 ms let the window
    // system's events arrive before the control asks for focus. TabFocusReason makes the focus
    // count as coming from the keyboard, which a control may draw differently from a mouse click.
    // The control must already be in the page.
    page->show();
    page->activateWindow();
    QApplication::setActiveWindow(page);
    settle(50);
    control->setFocus(Qt::TabFocusReason);
}

// Shows the page, lets it settle and saves it as name.png in outDir, replacing a file of that
// name. A failed save ends the program with code 1 at once, so no later picture is made.
void shoot(QWidget* page, const QString& name)
{
    page->show();
    settle(350); // entry animations and spinners reach a visible phase
    const QString path = outDir.filePath(name + QStringLiteral(".png"));
    if (!page->grab().save(path)) {
        QTextStream(stderr) << "kestrune-gallery: could not write " << path << "\n";
        std::exit(1);
    }
    // Reached only after a successful save, so main's closing count matches the files written.
    ++written;
}

// A page on the theme's surface holding rows of controls, each row with a caption.
struct Board {
    // Must stay declared before rows: members are initialised in declaration order, and rows is
    // built on page.
    QWidget* page = new QWidget;
    QVBoxLayout* rows = new QVBoxLayout(page);

    // Only the width is fixed; the height follows from the rows added later.
    explicit Board(int width)
    {
        page->setAutoFillBackground(true);
        page->setPalette(AppTheme::light().palette());
        page->setFixedWidth(width);
        rows->setContentsMargins(24, 24, 24, 24);
        rows->setSpacing(18);
    }
    // The row is already part of the page when it is returned, so the caller only fills it. The
    // fixed caption width lines the controls up from row to row: they start at 24 + 240 + 20 = 284
    // pixels from the left edge.
    QHBoxLayout* newRow(const QString& caption)
    {
        auto* row = new QHBoxLayout;
        row->setSpacing(20);
        auto* label = new QLabel(caption, page);
        label->setFont(AppTheme::light().text.labelMedium);
        label->setFixedWidth(240);
        label->setWordWrap(true);
        row->addWidget(label, 0, Qt::AlignVCenter);
        rows->addLayout(row);
        return row;
    }
    // Putting the widgets into the row also makes them children of the page, so callers create
    // them without a parent. The stretch at the end keeps them together on the left instead of
    // spread over the row.
    void add(const QString& caption, const QList<QWidget*>& widgets)
    {
        QHBoxLayout* row = newRow(caption);
        for (QWidget* w : widgets)
            row->addWidget(w, 0, Qt::AlignVCenter);
        row->addStretch(1);
    }
    // For a single widget that may fill the row. A fixed width has to be set before the call,
    // because the maximum width is read here to choose the layout.
    void addWide(const QString& caption, QWidget* widget)
    {
        // Fixed-width widgets keep to the left; a stretch after them takes the rest.
        QHBoxLayout* row = newRow(caption);
        // setFixedWidth also lowers the maximum width: a bar fixed at 560 gets factor 0 and the
        // stretch below takes the rest, while a widget without a maximum gets factor 1 and fills
        // the row.
        row->addWidget(widget, widget->maximumWidth() < QWIDGETSIZE_MAX ? 0 : 1);
        if (widget->maximumWidth() < QWIDGETSIZE_MAX)
            row->addStretch(1);
    }
};

// One row per button kind, then chips, icon buttons and a focused button, all in one picture.
void buttons()
{
    Board b(1040);
    const std::pair<MaterialButton::Kind, QString> kinds[] = {{MaterialButton::Kind::Filled, "Filled"},
                                                             {MaterialButton::Kind::Tonal, "Tonal"},
                                                             {MaterialButton::Kind::Outlined, "Outlined"},
                                                             {MaterialButton::Kind::Text, "Text"}};
    // Each kind goes through the same four states in the same order, so a column of the picture
    // compares one state across the kinds.
    for (const auto& [kind, name] : kinds) {
        auto* plain = new MaterialButton(kind, "Prepare segments");
        auto* icon = new MaterialButton(kind, "Add video");
        icon->setIconName("add");
        auto* busy = new MaterialButton(kind, "Saving");
        busy->setBusy(true);
        auto* disabled = new MaterialButton(kind, "Disabled");
        disabled->setIconName("delete");
        disabled->setEnabled(false);
        b.add(name + " (plain, icon, busy, disabled)", {plain, icon, busy, disabled});
    }
    auto* chip = new Chip("Listen only");
    auto* chipIcon = new Chip("Editor's pick");
    chipIcon->setIconName("star");
    auto* chipSelected = new Chip("Selected");
    chipSelected->setSelected(true);
    auto* chipDisabled = new Chip("Disabled");
    chipDisabled->setEnabled(false);
    b.add("Chips", {chip, chipIcon, chipSelected, chipDisabled});
    auto* iconBtn = new IconButton("help_outline", "Help");
    auto* iconDisabled = new IconButton("delete_sweep", "Delete all");
    iconDisabled->setEnabled(false);
    b.add("Icon buttons", {iconBtn, iconDisabled});
    // Only one widget can hold the keyboard focus, so the focused state has a button of its own
    // and the other rows show their unfocused look.
    auto* focusedButton = new MaterialButton(MaterialButton::Kind::Filled, "Keyboard focus");
    b.add("Focus ring (after Tab)", {focusedButton});
    // Comes after the last row is added, with the button already in the page, and right before the
    // picture, so nothing takes the focus away in between.
    focusByKeyboard(b.page, focusedButton);
    shoot(b.page, "buttons");
}

void surfaces()
{
    Board b(1040);
    auto* bar = new TopAppBar("Episode");
    // The actions here and below do nothing; they are given so that the controls appear as they do
    // with an action attached.
    bar->setBackAction([] {});
    bar->addAction("insights", "Progress", [] {});
    bar->addAction("help_outline", "Help", [] {});
    bar->setFixedWidth(560);
    b.addWide("Top app bar", bar);

    auto* card = new Card;
    auto* cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(16, 12, 16, 12);
    auto* cardTitle = new QLabel("A card groups one item");
    cardTitle->setFont(AppTheme::light().text.titleMedium);
    cardLayout->addWidget(cardTitle);
    cardLayout->addWidget(new QLabel("12.3s – 15.8s · 87"));
    // The fixed size gives both cards the same height of 72, although the outlined one has no
    // content to size it.
    card->setFixedSize(320, 72);
    auto* outlined = new Card;
    outlined->setOutlined(true);
    outlined->setFill(AppTheme::light().colors.surface);
    outlined->setFixedSize(160, 72);
    b.add("Cards (filled, outlined)", {card, outlined});

    auto* spinner = new CircularSpinner(24);
    auto* spinnerBig = new CircularSpinner(40);
    b.add("Spinners", {spinner, spinnerBig});
    auto* determinate = new LinearProgressBar;
    // The second bar is never given a value, and that is what leaves it indeterminate.
    determinate->setValue(0.62);
    determinate->setFixedWidth(240);
    auto* indeterminate = new LinearProgressBar;
    indeterminate->setFixedWidth(240);
    b.add("Linear progress (62 %, indeterminate)", {determinate, indeterminate});

    auto* tabs = new TwoTabSwitcher("Sign in", "Create account");
    tabs->setFixedWidth(360);
    b.addWide("Two-tab switcher", tabs);

    auto* empty = new OutlinedTextField("Video URL");
    empty->setHint("https://www.youtube.com/watch?v=…");
    auto* filled = new OutlinedTextField("Email");
    filled->setText("learner@example.com");
    auto* password = new OutlinedTextField("Password");
    password->setObscured(true);
    password->setText("correct horse");
    auto* disabled = new OutlinedTextField("Display name");
    disabled->setText("Disabled");
    disabled->setEnabled(false);
    // At this width two fields fit in a row: 284 + 300 + 20 + 300 = 904 of the 1040 pixels. Four
    // would need 1544, hence the two rows below.
    for (auto* f : {empty, filled, password, disabled})
        f->setFixedWidth(300);
    b.add("Text fields: empty, filled", {empty, filled});
    b.add("Text fields: hidden, disabled", {password, disabled});
    // A separate field for the focused state, so the empty one above still shows its look without
    // focus.
    auto* focused = new OutlinedTextField("Video URL");
    focused->setHint("Paste a YouTube link");
    focused->setFixedWidth(300);
    b.add("Text field (focused, hint)", {focused});
    focusByKeyboard(b.page, focused);
    shoot(b.page, "surfaces");
}

void practiceControls()
{
    Board b(1120);
    const VoicePalette host = VoicePalette::host();
    const VoicePalette learner = VoicePalette::learner();
    auto* play = new LabeledCircleAction("Play", "play_arrow", host, 64, 12);
    play->setAction([] {});
    auto* record = new LabeledCircleAction("Record", QString(), learner, 64, 12);
    // The icon name is left empty because the glyph is drawn by its own widget. The glyph's size
    // is a share of the 64 passed to the constructor, so the two numbers have to change together.
    record->setCustomIcon(new ShadowMicIcon(micGlyphShare * 64, learner.foreground));
    record->setAction([] {});
    auto* finish = new LabeledCircleAction("Finish", "check", learner, 64, 12);
    finish->setAction([] {});
    // Has an action but is disabled, unlike noAction below, which is enabled but never gets an
    // action. The picture shows both cases.
    finish->setActionEnabled(false);
    auto* noAction = new LabeledCircleAction("No action", "play_arrow", host, 64, 12);
    auto* pressed = new LabeledCircleAction("Pressed", "play_arrow", host, 64, 12);
    pressed->setAction([] {});
    // Holds the pressed look without a mouse, for as long as the picture needs.
    pressed->setDown(true);
    b.add("LabeledCircleAction (live, mic, disabled, no action, down)", {play, record, finish, noAction, pressed});

    auto* navRow = new SegmentNavActionRow;
    SegmentNavInputs nav;
    nav.hasPrevious = true;
    nav.hasNext = true;
    // One empty action serves all three callbacks. The later rows copy nav and change only what
    // their caption names, so a change here reaches each of them.
    nav.onPrevious = nav.onList = nav.onNext = [] {};
    navRow->setInputs(nav);
    navRow->setFixedWidth(520);
    b.addWide("Navigation row", navRow);
    auto* firstRow = new SegmentNavActionRow;
    SegmentNavInputs first = nav;
    first.hasPrevious = false;
    first.nextLabel = "Summary";
    firstRow->setInputs(first);
    firstRow->setFixedWidth(520);
    b.addWide("First segment, last label", firstRow);
    auto* longRow = new SegmentNavActionRow;
    SegmentNavInputs longLabels = nav;
    longLabels.listLabel = "Back to the list of every segment of this episode";
    longRow->setInputs(longLabels);
    // Narrower than the other rows' 520, which together with the long label forces the text to
    // wrap.
    longRow->setFixedWidth(420);
    b.addWide("Long label (two lines, ellipsis)", longRow);
    auto* busyRow = new SegmentNavActionRow;
    SegmentNavInputs busy = nav;
    busy.busy = true;
    busyRow->setInputs(busy);
    busyRow->setFixedWidth(520);
    b.addWide("Busy", busyRow);

    auto* voices = new VoiceControlRow;
    // The base for the playing row, which copies it and sets both playing flags.
    VoiceControlInputs v;
    v.userVoiceEnabled = true;
    v.onHostVoice = v.onUserVoice = v.onReRecord = [] {};
    voices->setInputs(v);
    auto* voicesPlaying = new VoiceControlRow;
    VoiceControlInputs playing = v;
    playing.hostPlaying = true;
    playing.userPlaying = true;
    voicesPlaying->setInputs(playing);
    auto* voicesNoTake = new VoiceControlRow;
    // Starts from the defaults and not from v: the user's voice is not enabled and the host action
    // stays unset, so re-recording is the one action given.
    VoiceControlInputs noTake;
    noTake.onReRecord = [] {};
    voicesNoTake->setInputs(noTake);
    b.add("Voice row", {voices});
    b.add("Voice row, both playing", {voicesPlaying});
    b.add("Voice row, no take, no host action", {voicesNoTake});

    auto* round = new RoundControl(44, AppTheme::light().colors.primary, "play_arrow", AppTheme::light().colors.onPrimary, [] {});
    auto* roundMic = new RoundControl(44, AppTheme::withAlpha(AppTheme::light().colors.primary, 0.14), QString(), {}, [] {});
    // As with the record control above, the glyph's 44 repeats the control's own 44.
    roundMic->setCustomIcon(new ShadowMicIcon(micGlyphShare * 44, AppTheme::light().colors.primary));
    auto* micButton = new ShadowMicButton([] {});
    auto* bigGlyph = new ShadowMicIcon(96, AppTheme::light().colors.onSurface);
    b.add("Round controls, mic button, glyph", {round, roundMic, micButton, bigGlyph});
    shoot(b.page, "practice_controls");
}

// A level source without a device behind it: levels are reported only when scoreViews emits them,
// so no microphone is needed.
class SteadyLevels : public AudioLevelSource {
public:
    // Both requests are ignored, since there is no reporting to start or stop.
    void subscribeLevelReports(int) override {}
    void releaseLevelReports() override {}
};

void scoreViews()
{
    Board b(1120);
    // The fraction in 54.49 and 86.5 shows how a tile rounds, and the last tile differs in its
    // flag as well.
    b.add("Score tiles", {new ScoreTile("Pronunciation", 86.5, false), new ScoreTile("Fluency", 54.49, false),
                          new ScoreTile("Accuracy", 71, true)});
    QList<QWidget*> chips;
    // 85 and 84.99, like 55 and 54.99, stand next to each other so that a colour step between them
    // is visible. The NaN stands for a word without a score.
    const std::pair<QString, double> words[] = {{"Thinking", 92}, {"about", 85}, {"the", 84.99}, {"weather", 55},
                                                {"today", 54.99}, {"(no score)", std::nan("")}};
    // Flips after each chip, so the first, third and fifth are made with true and the others with
    // false.
    bool take = true;
    for (const auto& [word, accuracy] : words) {
        const QColor fg = _colorForAccuracy(accuracy);
        chips << new WordScoreChip(word, fg, wordChipFill(accuracy), take, [] {}, [] {});
        take = !take;
    }
    // Six chips are split three and three over two rows. The second row's empty caption still
    // takes its 240 pixels, which keeps the chips aligned.
    b.add("Word chips", chips.mid(0, 3));
    b.add("", chips.mid(3));
    // Besides the values around 85 and 55, the list holds awkward input: a symbol with spaces, one
    // with slashes, an empty one, and scores outside 0 to 100 (150 and -10).
    QList<PhonemeAssessment> phonemes = {{"TH", 96}, {" IH ", 85}, {"NG", 84.99}, {"/k/", 55}, {"IY", 54.99},
                                         {"", 0},    {"AH", 150},  {"S", -10}};
    auto* compare = new PhonemeCompareRow(phonemes);
    compare->setFixedWidth(420);
    b.addWide("Phoneme compare", compare);
    b.addWide("No phonemes", new PhonemeCompareRow({}));
    auto* phonetic = new PhoneticRow("US", QStringLiteral("/ˈθɪŋkɪŋ/"), [] {});
    auto* noPhonetic = new PhoneticRow("UK", std::nullopt, [] {});
    phonetic->setFixedWidth(300);
    noPhonetic->setFixedWidth(300);
    b.add("Phonetic line", {phonetic});
    b.add("Phonetic line, no phonetic text", {noPhonetic});

    // Both waveforms share this source; they differ in the recording flag and in height.
    auto* source = new SteadyLevels;
    auto* idle = new RecordingWaveform(source, false, 56);
    idle->setFixedWidth(420);
    b.addWide("Waveform, idle (56)", idle);
    // Must exist before the loop below emits its 30 levels, as a signal reaches only what is
    // connected at that moment. The levels start at -45 and swell to about -6; for i from 19 to 22
    // another 30 is taken off, which gives about -74 at i = 21.
    auto* live = new RecordingWaveform(source, true, 88);
    live->setFixedWidth(420);
    b.addWide("Waveform, recording (88)", live);
    // Speech-like levels: a swell and a pause.
    for (int i = 0; i < 30; ++i)
        emit source->levelReported(-45 + 40 * std::abs(std::sin(i * 0.45)) - (i > 18 && i < 23 ? 30 : 0));
    shoot(b.page, "score_views");
}

// A plain page for an overlay to lie on. It is returned already shown and laid out, so the overlay
// is built against the window's real size.
QWidget* hostWindow(const QString& title)
{
    auto* window = new QWidget;
    window->setAutoFillBackground(true);
    window->setPalette(AppTheme::light().palette());
    window->resize(480, 720);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* bar = new TopAppBar(title, window);
    bar->setBackAction([] {});
    layout->addWidget(bar);
    auto* body = new QLabel("Page content", window);
    body->setAlignment(Qt::AlignCenter);
    layout->addWidget(body, 1);
    window->show();
    settle(50);
    return window;
}

// Each block opens a fresh window, so no picture contains the overlay of the one before.
void overlays()
{
    {
        QWidget* window = hostWindow("Home");
        NoticeHost::of(window)->showNotice("YouTube failed: Exception: Connection refused. Start the API and try again.", 20000);
        shoot(window, "notice");
    }
    {
        QWidget* window = hostWindow("Result");
        auto* content = new QWidget;
        auto* layout = new QVBoxLayout(content);
        layout->setContentsMargins(24, 0, 24, 24);
        auto* title = new QLabel("Thinking");
        title->setFont(AppTheme::light().text.headlineSmall);
        layout->addWidget(title);
        layout->addWidget(new PhoneticRow("US", QStringLiteral("/ˈθɪŋkɪŋ/"), [] {}));
        layout->addWidget(new PhonemeCompareRow({{"TH", 40}, {"IH", 90}, {"NG", 70}, {"K", 88}, {"IH", 91}, {"NG", 60}}));
        auto* close = new MaterialButton(MaterialButton::Kind::Filled, "Done");
        layout->addWidget(close, 0, Qt::AlignRight);
        // The picture is taken of window and not of the sheet, so it includes the page behind it.
        // The same holds for the tall sheet and the dialogs below.
        new BottomSheet(window, content, BottomSheet::Height::Content);
        shoot(window, "bottom_sheet_content");
    }
    {
        QWidget* window = hostWindow("Word");
        auto* content = new QLabel("A tall sheet takes most of the window.");
        content->setAlignment(Qt::AlignCenter);
        new BottomSheet(window, content, BottomSheet::Height::Tall);
        shoot(window, "bottom_sheet_tall");
    }
    {
        QWidget* window = hostWindow("Home");
        new Dialog(window, "Delete all episodes?", "Every episode, its segments and your saved takes will be removed.",
                   {{"Cancel", false}, {"Delete all", true, MaterialButton::Kind::Filled}});
        shoot(window, "dialog");
    }
    {
        QWidget* window = hostWindow("Home");
        // Nothing is being waited for; the dialog is shown just for its picture.
        new WaitingDialog(window, "Adding the video…");
        shoot(window, "waiting_dialog");
    }
}

} // namespace

// Returns 2 for wrong usage, 1 when the folder or a picture cannot be written, and 0 once all
// pictures are saved.
int main(int argc, char** argv)
{
    // Has to come before the first widget, which Qt does not allow without an application object.
    QApplication app(argc, argv);
    app.setPalette(AppTheme::light().palette());
    const QStringList args = app.arguments();
    // The program's own name counts as the first argument, so 2 means exactly one folder. Options
    // that Qt handles itself, such as -platform, are already removed from the list.
    if (args.size() != 2) {
        QTextStream(stderr) << "usage: kestrune-gallery <output folder>\n";
        return 2;
    }
    outDir = QDir(args.at(1));
    // Creates missing parent folders too, and succeeds if the folder is already there.
    if (!outDir.mkpath(QStringLiteral("."))) {
        QTextStream(stderr) << "kestrune-gallery: cannot create " << args.at(1) << "\n";
        return 1;
    }
    buttons();
    surfaces();
    practiceControls();
    scoreViews();
    overlays();
    // A full run reports 9: one picture from each of the first four functions and five from
    // overlays.
    QTextStream(stdout) << "kestrune-gallery: wrote " << written << " pictures to " << outDir.absolutePath() << "\n";
    return 0;
}
