// The preview widget and its layout, driven as a user would.
#include "preview_fixture.h"

#include "markdown/parser.h"
#include "preview/block_layout.h"
#include "preview/colour_emoji.h"
#include "text/draft_text.h"

#include <QAccessible>
#include <QGlyphRun>
#include <QRawFont>
#include <QTextBoundaryFinder>
#include <QApplication>
#include <QClipboard>
#include <QPaintEngine>
#include <QRandomGenerator>
#include <QScreen>
#include <QScrollBar>

using namespace markdown;

// Each slot builds its own views, and one with a _data twin runs once for every row of it. Some
// tests drive the widget with events and compare positions or pixels; others call the layout
// functions directly and check exact coordinates, which needs no window. The image store is shared
// between them all.
class TestView : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void codeBlockScrollsSidewaysAlone();
    void scrollPositionKeptWhileTyping();
    void visibleBlocksStayWhileEditingAbove_data();
    void visibleBlocksStayWhileEditingAbove();
    void blocksFillThePaneLessInsets_data();
    void blocksFillThePaneLessInsets();
    void editRepaintsOnlyWhatChanged_data();
    void editRepaintsOnlyWhatChanged();
    void partialRepaintsEqualAWholePaint();
    void longListPaintsOnlyVisibleMarkers();
    void distantBlocksShowAsLaidOutWhenScrolledTo();
    void editInsideLongBlock_data();
    void editInsideLongBlock();
    void newViewStartsAtTop();
    void selectionStaysInOneRunAndClearsOnChange();
    void selectAllAndCopy();
    void longTextIsCutByItsOwnText_data();
    void longTextIsCutByItsOwnText();
    void editedLongTextTakesOverUnchangedPieces_data();
    void editedLongTextTakesOverUnchangedPieces();
    void piecesOfALongTextActAsOneRun();
    void doubleClickSelectsAWordAcrossPieces();
    void linkTapChangesNothing();
    void accessibleText();
    void accessibleStructure();
    void accessibleListItemNames_data();
    void accessibleListItemNames();
    void accessibleTableHeaders();
    void accessibleOffsetsAndLines();
    void webImagesLoadInTheBackground();
    void pathologicalInputs_data();
    void pathologicalInputs();

    void listMarkers();
    void taskBoxes();
    void tableAlignment();
    void imageSizes();
    void boxes();
    void emojiInColourAndWhole_data();
    void emojiInColourAndWhole();
    void longRunsOfEmojiInColourAndWhole();
    void colourEmojiHaveABudget();
};

namespace {

// Long paragraphs of the kinds that are laid out in pieces.
QString base64Run(qsizetype size, quint32 seed)
{
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // The same seed gives the same text on every run, so a failing row can be repeated. With no
    // blank among the digits, there is no word break at a space to cut at.
    QRandomGenerator random(seed);
    QString t(size, Qt::Uninitialized);
    for (QChar &c : t)
        c = QLatin1Char(digits[random.bounded(64)]);
    return t;
}

QString proseRun(qsizetype size)
{
    QString t;
    // Whole phrases are added until the size is reached, so the result may be a little longer. The
    // running number makes every phrase different, which lets a test tell one piece of the text
    // from another.
    for (int i = 0; t.size() < size; ++i)
        t += QStringLiteral("word%1 *stressed* and `code` ").arg(i);
    return t;
}

// Emoji of every kind: with a skin tone, joined by ZWJ, with a variation selector, a
// keycap, a flag of tags, a family, a flag, a face.
const QStringList &emojiSequences()
{
    static const QStringList sequences = {
        QStringLiteral("👍🏽"), QStringLiteral("👩‍💻"), QStringLiteral("🏳️‍🌈"), QStringLiteral("1️⃣"),
        QStringLiteral("🏴\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074\U000E007F"),
        QStringLiteral("👨‍👩‍👧"), QStringLiteral("🇩🇪"), QStringLiteral("❤️"), QStringLiteral("😀"),
    };
    return sequences;
}

// Emoji in random order, so that cuts fall at every place in them.
QString emojiRun(qsizetype size, quint32 seed)
{
    QRandomGenerator random(seed);
    QString t;
    // Adds whole sequences only, so the text does not end inside an emoji and may exceed size by
    // part of one.
    while (t.size() < size)
        t += emojiSequences().at(random.bounded(int(emojiSequences().size())));
    return t;
}

QString longDocument(int paragraphs)
{
    QString text;
    for (int i = 0; i < paragraphs; ++i)
        text += QStringLiteral("Paragraph %1 with some *text* that is long enough to wrap on a narrow pane.\n\n").arg(i);
    return text;
}

// The first block laid out once its images have arrived or failed.
LaidBlock laidOut(const QByteArray &markdown, qreal width = 400)
{
    const Document doc = parseDocument(QString::fromUtf8(markdown));
    if (doc.blocks.empty())
        return {};
    // Laid out once to collect the image addresses and again when each has an outcome, since an
    // image's size is unknown while it is pending. A timeout gives an empty block.
    const LaidBlock first = layoutBlock(doc.blocks.front(), StyleSheet::make(1), width);
    for (const QString &address : first.imageAddresses) {
        if (!QTest::qWaitFor([&] { return ImageStore::instance().get(address).state != ImageStore::Entry::State::Pending; }))
            return {};
    }
    return layoutBlock(doc.blocks.front(), StyleSheet::make(1), width);
}

// Collects what the viewport is asked to repaint.
struct PaintRecorder : QObject
{
    QRegion painted;
    // Records what viewport paints from now on, once the repaints already asked for are
    // done; false when none came.
    bool listenAfterPendingPaints(QWidget *viewport)
    {
        // The filter goes in before the update, so the paint that answers it is seen. Repaints
        // asked for earlier are merged into that paint or handled by processEvents(), and clearing
        // the region afterwards leaves only what comes later. The filter stays installed until the
        // recorder is destroyed.
        viewport->installEventFilter(this);
        viewport->update();
        if (!QTest::qWaitFor([this] { return !painted.isEmpty(); }))
            return false;
        QCoreApplication::processEvents();
        painted = {};
        return true;
    }
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            painted += static_cast<QPaintEvent *>(event)->region();
        // False passes the event on; otherwise the viewport would not paint at all.
        return false;
    }
};

// A paint device that only counts the texts drawn on it.
class TextCounter : public QPaintDevice
{
public:
    int texts = 0;

    // Handed out from a const method because QPainter asks the device that way; the engine is
    // mutable for this reason.
    QPaintEngine *paintEngine() const override { return &m_engine; }

protected:
    int metric(PaintDeviceMetric m) const override
    {
        // Painting needs a plausible device, or a painter would have no area to draw on. The size
        // is the 400 by 300 that ShownView uses by default.
        switch (m) {
        case PdmWidth: return 400;
        case PdmHeight: return 300;
        case PdmDpiX: case PdmDpiY: case PdmPhysicalDpiX: case PdmPhysicalDpiY: return 96;
        case PdmDepth: return 32;
        case PdmDevicePixelRatio: return 1;
        case PdmDevicePixelRatioScaled: return int(devicePixelRatioFScale());
        default: return 0;
        }
    }

private:
    class Engine : public QPaintEngine
    {
    public:
        // Claiming every feature makes QPainter pass drawing straight to the overrides below
        // instead of emulating parts of it. The owner contains the engine, so the pointer stays
        // valid as long as the engine does.
        explicit Engine(TextCounter *owner) : QPaintEngine(AllFeatures), m_owner(owner) {}
        bool begin(QPaintDevice *) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState &) override {}
        void drawPixmap(const QRectF &, const QPixmap &, const QRectF &) override {}
        void drawPolygon(const QPointF *, int, PolygonDrawMode) override {}
        void drawTextItem(const QPointF &, const QTextItem &) override { ++m_owner->texts; }
        Type type() const override { return User; }

    private:
        TextCounter *m_owner;
    };
    mutable Engine m_engine{this};
};

std::vector<const Decoration *> decorations(const LaidBlock &b, Decoration::Kind kind)
{
    // The pointers lead into b's own lists, so b has to be a named object that outlives the
    // result. Backgrounds come before foreground, which need not be the reading order.
    std::vector<const Decoration *> found;
    for (const auto *list : {&b.backgrounds, &b.foreground})
        for (const Decoration &d : *list)
            if (d.kind == kind)
                found.push_back(&d);
    return found;
}

} // namespace

// 300 letters are far wider than the 400-pixel pane, so the code block needs its own sideways
// scrolling. The wheel is sent once over the code and once over a paragraph, to show that the
// movement stays with the block under the pointer.
void TestView::codeBlockScrollsSidewaysAlone()
{
    ShownView s(QStringLiteral("```\n%1 end\n```\n\nAfter the code.\n").arg(QString(300, u'x')));
    MarkdownView &view = s.view;
    const QPoint code = view.textPosition(QStringLiteral("xxxx")) + QPoint(20, 5);
    QVERIFY(code.x() >= 0);
    QCOMPARE(view.codeScrollAt(code), 0);

    // An angle of -240 is two notches of 120 to the right. No pixel delta is given, so the view
    // has to work from the angle.
    QWheelEvent wheel(code, view.viewport()->mapToGlobal(code), QPoint(), QPoint(-240, 0), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view.viewport(), &wheel);
    QVERIFY(view.codeScrollAt(code) > 0);
    // The block scrolls within itself: the page gains no sideways range and does not move down
    // either.
    QCOMPARE(view.horizontalScrollBar()->maximum(), 0);
    QCOMPARE(view.verticalScrollBar()->value(), 0);

    // The same wheel over a paragraph moves nothing sideways.
    const QPoint para = view.textPosition(QStringLiteral("After")) + QPoint(5, 5);
    QWheelEvent wheel2(para, view.viewport()->mapToGlobal(para), QPoint(), QPoint(-240, 0), Qt::NoButton,
                       Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view.viewport(), &wheel2);
    QCOMPARE(view.textPosition(QStringLiteral("After")) + QPoint(5, 5), para);

    // Dragging the code block's own scroll bar back to the left.
    const QPoint bar(code.x() + 200, view.textPosition(QStringLiteral("xxxx")).y() + 20);
    QTest::mousePress(view.viewport(), Qt::LeftButton, {}, bar);
    // The drag ends 100 pixels left of where the code was probed, beyond the start of the bar's
    // travel, so the offset has to stop at zero.
    QTest::mouseMove(view.viewport(), bar - QPoint(300, 0));
    QTest::mouseRelease(view.viewport(), Qt::LeftButton, {}, bar - QPoint(300, 0));
    QCOMPARE(view.codeScrollAt(code), 0);
}

void TestView::scrollPositionKeptWhileTyping()
{
    const QString text = longDocument(200);
    ShownView s(text);
    MarkdownView &view = s.view;
    QVERIFY(view.verticalScrollBar()->maximum() > 2000);
    view.verticalScrollBar()->setValue(1500);
    // Blocks above get their real heights meanwhile; what is shown stays, the value follows.
    QTRY_VERIFY(!view.layoutPending());
    const int scroll = view.verticalScrollBar()->value();
    // Positions are relative to the viewport. Comparing the one of a fixed paragraph as well as
    // the scroll value catches a shift that one of the two alone would hide.
    const QPoint before = view.textPosition(QStringLiteral("Paragraph 150 "));

    QString typed = text;
    // Typing in front of paragraph 100 leaves the words looked up later, "Paragraph 150 ",
    // unchanged.
    typed.insert(typed.indexOf(QStringLiteral("Paragraph 100 ")), u'x');
    view.setMarkdown(typed);
    QTRY_VERIFY(!view.layoutPending());
    QCOMPARE(view.verticalScrollBar()->value(), scroll);
    // The text ends with a blank line, so this starts a new last paragraph. No wait follows: the
    // position has to hold at once, before idle layout has run.
    view.setMarkdown(typed + QStringLiteral("more"));
    QCOMPARE(view.verticalScrollBar()->value(), scroll);
    QCOMPARE(view.textPosition(QStringLiteral("Paragraph 150 ")), before);
}

void TestView::visibleBlocksStayWhileEditingAbove_data()
{
    // Each row is a block placed at the top of the document and text that makes it grow when typed
    // into it. Typed key by key, the text passes through half-finished states too, such as a table
    // row that lacks its last cell.
    QTest::addColumn<QString>("above");
    QTest::addColumn<QString>("anchor");   // text the edit goes after
    QTest::addColumn<QString>("typed");
    QTest::newRow("table") << QStringLiteral("| a | b |\n|---|---|\n| c | d |") << QStringLiteral("| c | d |")
                           << QStringLiteral("\n| e | f |\n| g | h |");
    QTest::newRow("code block") << QStringLiteral("```\nint x;\n```") << QStringLiteral("int x;")
                                << QStringLiteral("\nint y;\nint z;");
    QTest::newRow("prose") << QStringLiteral("Some prose that is typed into.") << QStringLiteral("Some prose")
                           << QStringLiteral(" and then much more prose than fits on one line of the pane");
    QTest::newRow("Chinese text") << QStringLiteral("中文的段落。") << QStringLiteral("中文")
                                  << QStringLiteral("一个很长的段落需要换行才能放得下这么多的汉字和标点符号。");
}

void TestView::visibleBlocksStayWhileEditingAbove()
{
    QFETCH(QString, above);
    QFETCH(QString, anchor);
    QFETCH(QString, typed);
    QString text = above + QStringLiteral("\n\n") + longDocument(60);
    ShownView s(text);
    MarkdownView &view = s.view;
    view.setPageColor(Qt::white);
    view.verticalScrollBar()->setValue(1200);
    QTRY_VERIFY(!view.layoutPending());
    // Set a second time because the value follows the content while blocks above get their real
    // heights; this brings every row back to the same starting position.
    view.verticalScrollBar()->setValue(1200);
    const QImage before = view.viewport()->grab().toImage();

    // Key by key: neither the first frame after a keystroke nor the one after the
    // edited block got its real height may move what is on screen.
    qsizetype at = text.indexOf(anchor) + anchor.size();
    for (const QChar c : typed) {
        text.insert(at++, c);
        view.setMarkdown(text);
        // Grabbed before idle layout has had a turn, so a jump that would be corrected a moment
        // later still fails.
        QCOMPARE(view.viewport()->grab().toImage(), before);
        QTRY_VERIFY(!view.layoutPending());
        QCOMPARE(view.viewport()->grab().toImage(), before);
    }
}

void TestView::blocksFillThePaneLessInsets_data()
{
    // In the last two rows the view starts narrower or wider than the 400 pixels it is checked at,
    // so a layout made for the old width must be replaced.
    QTest::addColumn<int>("paragraphs");
    QTest::addColumn<int>("firstWidth");   // the width of the first layout
    QTest::addColumn<bool>("bar");
    QTest::newRow("no scroll bar") << 0 << 400 << false;
    QTest::newRow("scroll bar") << 80 << 400 << true;
    QTest::newRow("no scroll bar, widened") << 0 << 250 << false;
    QTest::newRow("scroll bar, narrowed") << 80 << 600 << true;
}

void TestView::blocksFillThePaneLessInsets()
{
    QFETCH(int, paragraphs);
    QFETCH(int, firstWidth);
    QFETCH(bool, bar);
    // A horizontal rule comes first because its painted ends can be measured. With 0 paragraphs
    // everything fits; with 80 a vertical scroll bar takes part of the width.
    ShownView s(QStringLiteral("---\n\n") + longDocument(paragraphs), QSize(firstWidth, 300));
    MarkdownView &view = s.view;
    view.setPageColor(Qt::white);
    view.resize(400, 300);
    QTRY_VERIFY(!view.layoutPending());
    QCOMPARE(view.verticalScrollBar()->isVisible(), bar);
    const int pane = bar ? 400 - view.verticalScrollBar()->width() : 400;
    QCOMPARE(view.viewport()->width(), pane);

    // The rule is as wide as a block: its first and last pixels give the insets.
    const QImage shot = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRgb page = qRgb(255, 255, 255);
    int left = -1;
    int right = -1;
    for (int x = 0; x < shot.width(); ++x) {
        // Row 18 runs through the middle of the rule, which is 5 pixels high below an inset of 16
        // and so covers rows 16 to 20. Columns past the viewport belong to the scroll bar and
        // would be mistaken for the rule's right end.
        if (shot.pixel(x, 18) != page && x < view.viewport()->width()) {
            if (left < 0)
                left = x;
            right = x;
        }
    }
    QCOMPARE(left, 16);
    // The last pixel is inclusive, hence the extra one: a pane of 400 gives 383, so the rule is
    // 368 pixels wide with 16 free on either side.
    QCOMPARE(right, pane - 16 - 1);
    QCOMPARE(shot.pixel(16, 15), page);   // inset above
}

void TestView::editRepaintsOnlyWhatChanged_data()
{
    // Offsets are counted in paragraphs: 20 before the first one shown and 30 after it both lie
    // outside a pane 300 pixels high, while 2 after it is in view.
    QTest::addColumn<int>("where");   // paragraphs after the first one shown
    QTest::addColumn<bool>("repaints");
    QTest::newRow("above the view") << -20 << false;
    QTest::newRow("below the view") << 30 << false;
    QTest::newRow("on screen") << 2 << true;
}

void TestView::editRepaintsOnlyWhatChanged()
{
    QFETCH(int, where);
    QFETCH(bool, repaints);
    QString text = longDocument(100);
    ShownView s(text);
    MarkdownView &view = s.view;
    view.verticalScrollBar()->setValue(2000);
    QTRY_VERIFY(!view.layoutPending());
    int first = 0;
    // A negative y lies above the viewport, so the loop stops at the first paragraph that starts
    // inside it. The blank after the number keeps "Paragraph 1 " from matching "Paragraph 10 ".
    while (view.textPosition(QStringLiteral("Paragraph %1 ").arg(first)).y() < 0)
        ++first;
    const QString target = QStringLiteral("Paragraph %1 with some").arg(first + where);
    const QPoint shownAt = view.textPosition(target);
    // Repaints asked for while the test looked for the paragraph arrive first.
    PaintRecorder recorder;
    QVERIFY(recorder.listenAfterPendingPaints(view.viewport()));

    // One letter changed for another: the block keeps its height.
    text.replace(target, QStringLiteral("Paragraph %1 with sOme").arg(first + where));
    view.setMarkdown(text);
    QTRY_VERIFY(!view.layoutPending());
    // Gives a repaint that should not have been asked for the chance to arrive before the region
    // is checked.
    QCoreApplication::processEvents();
    if (!repaints) {
        QVERIFY2(recorder.painted.isEmpty(), "nothing on screen changed");
        return;
    }
    QTRY_VERIFY(!recorder.painted.isEmpty());
    // The bounding rectangle has to include the edited paragraph, which proves that it was
    // repainted, and stay under 100 pixels in height, which proves that the rest was left alone.
    const QRect r = recorder.painted.boundingRect();
    QVERIFY(r.contains(shownAt + QPoint(5, 5)));
    // One paragraph of three lines or so, not the viewport.
    QVERIFY2(r.height() < 100, qPrintable(QString::number(r.height())));
}

namespace {

// Waits until every repaint asked for so far is done: a pixel asked for last comes in
// the same paint as those before it, or after them.
bool flushPaints(QWidget *viewport)
{
    PaintRecorder recorder;
    viewport->installEventFilter(&recorder);
    // Only one pixel is asked for. Updating the whole viewport would redraw every stale area and
    // so hide the missing repaint that the caller is looking for.
    viewport->update(QRect(0, 0, 1, 1));
    const bool painted = QTest::qWaitFor([&] { return recorder.painted.contains(QPoint(0, 0)); });
    viewport->removeEventFilter(&recorder);
    return painted;
}

QImage onScreen(QWidget *view, QWidget *viewport)
{
    // The window id is that of the outer view, so the viewport's offset within it has to be added.
    // Reading from the screen gives what earlier paints left there, whereas QWidget::grab()
    // renders the widget anew.
    const QPoint origin = viewport->mapTo(view, QPoint(0, 0));
    return view->screen()
        ->grabWindow(view->winId(), origin.x(), origin.y(), viewport->width(), viewport->height())
        .toImage();
}

} // namespace

// Random edits to a followed draft, above, inside and below what is shown: after each,
// what the partial repaints left on screen is what a whole paint of the view shows, and
// what a fresh view of the same text shows.
void TestView::partialRepaintsEqualAWholePaint()
{
    // A new seed for each run covers new edit sequences over time. The seed and the step go into
    // the messages built from where, so a failing sequence can be replayed by setting this seed by
    // hand.
    const quint32 seed = QRandomGenerator::global()->generate();
    QRandomGenerator random(seed);
    text::DraftText draft(longDocument(80));
    MarkdownView view;
    view.resize(400, 300);
    view.setPageColor(Qt::white);
    view.follow(draft);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    // Starting halfway down leaves text both above and below the view to edit.
    view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum() / 2);
    QTRY_VERIFY(!view.layoutPending());
    int shown = 0;
    while (view.textPosition(QStringLiteral("Paragraph %1 ").arg(shown)).y() < 0)
        ++shown;

    // Edits that keep a block's height, change it, split and join blocks, and make and
    // unmake headings, lists and code.
    const QStringList inserts = {QStringLiteral("x"), QStringLiteral("W"), QStringLiteral(" more words to wrap the line"),
                                 QStringLiteral("\n\n"), QStringLiteral("\n"), QStringLiteral("# "),
                                 QStringLiteral("- "), QStringLiteral("\n```\n"), QStringLiteral("**")};
    // Not shown at any time: it serves to compare the plain text after a full parse.
    MarkdownView reference;
    for (int step = 0; step < 60; ++step) {
        const QString &text = draft.text();
        qsizetype at = -1;
        // Two edits in three land near the view, in one of the ten paragraphs from shown - 3 to
        // shown + 6 and up to 39 characters after the paragraph's start. The rest go anywhere in
        // the draft.
        if (random.bounded(3) != 0) {
            // Near what is shown: a few paragraphs before it to a few after its top.
            const int paragraph = shown - 3 + int(random.bounded(10));
            at = text.indexOf(QStringLiteral("Paragraph %1 ").arg(paragraph));
            if (at >= 0)
                at += random.bounded(40);
        }
        // Also reached when earlier edits have broken up the words looked for, or when the offset
        // passes the end. The upper bound is one more than the size, so appending at the very end
        // is possible.
        if (at < 0 || at > text.size())
            at = random.bounded(int(text.size()) + 1);
        // One step in four may remove up to 29 characters, clamped to what is left after the
        // position. About half of those that remove something insert nothing, which gives pure
        // deletions; all other steps insert one of the listed strings.
        const qsizetype removed = random.bounded(4) == 0 ? std::min<qsizetype>(random.bounded(30), text.size() - at) : 0;
        const QString inserted = removed > 0 && random.bounded(2) == 0 ? QString()
                                                                       : inserts.at(int(random.bounded(int(inserts.size()))));
        draft.edit(at, removed, inserted);
        const QByteArray where = QStringLiteral("seed %1, step %2").arg(seed).arg(step).toUtf8();

        // The view catches up with the draft in a posted event.
        QCoreApplication::sendPostedEvents(&view);
        reference.setMarkdown(draft.text());
        QVERIFY2(view.plainText() == reference.plainText(), where.constData());
        QTRY_VERIFY2(!view.layoutPending(), where.constData());
        QVERIFY2(flushPaints(view.viewport()), where.constData());
        // partial is the sum of all repaints since the view was shown, whole is drawn in one go. A
        // difference means that a changed area was not repainted.
        const QImage partial = onScreen(&view, view.viewport());
        const QImage whole = view.viewport()->grab().toImage();
        QVERIFY2(partial.convertToFormat(whole.format()) == whole, where.constData());

        // A view that has not seen any of the edits. Its scroll range must match first, since the
        // same scroll value stands for the same place only when the total heights agree.
        ShownView fresh(draft.text());
        fresh.view.setPageColor(Qt::white);
        QTRY_VERIFY2(!fresh.view.layoutPending(), where.constData());
        QCOMPARE(fresh.view.verticalScrollBar()->maximum(), view.verticalScrollBar()->maximum());
        fresh.view.verticalScrollBar()->setValue(view.verticalScrollBar()->value());
        QVERIFY2(fresh.view.viewport()->grab().toImage() == whole, where.constData());
    }
}

// A list of 2000 items is painted into a device that draws nothing and counts text calls. That
// measures the work of one paint by number and not by time, so a slow machine does not change the
// result.
void TestView::longListPaintsOnlyVisibleMarkers()
{
    QString list;
    for (int i = 0; i < 2000; ++i)
        list += QStringLiteral("%1. item\n").arg(i + 1);
    ShownView s(list);
    // In the middle there are about a thousand items on each side that must be skipped.
    s.view.verticalScrollBar()->setValue(s.view.verticalScrollBar()->maximum() / 2);
    QTRY_VERIFY(!s.view.layoutPending());
    TextCounter counter;
    s.view.viewport()->render(&counter);
    // A screenful of items, each a marker and a text: a few dozen draws, not thousands.
    QVERIFY2(counter.texts > 0 && counter.texts < 100, qPrintable(QString::number(counter.texts)));
}

void TestView::distantBlocksShowAsLaidOutWhenScrolledTo()
{
    // Idle layout lets go of the layouts of blocks far from the viewport and keeps their
    // heights. Scrolled to, they must look and sit exactly as in a view that kept every
    // layout (textPosition lays out every block up to the one it finds).
    const QString text = longDocument(300);
    ShownView idle(text);
    ShownView kept(text);
    for (MarkdownView *view : {&idle.view, &kept.view})
        view->setPageColor(Qt::white);
    QVERIFY(kept.view.textPosition(QStringLiteral("Paragraph 299 ")).y() >= 0);
    QTRY_VERIFY(!idle.view.layoutPending());
    QTRY_VERIFY(!kept.view.layoutPending());
    QCOMPARE(idle.view.verticalScrollBar()->maximum(), kept.view.verticalScrollBar()->maximum());

    // The parts 2, 3 and 4 give one half, two thirds and three quarters of the scroll range.
    for (const int part : {2, 3, 4}) {
        const int value = idle.view.verticalScrollBar()->maximum() * (part - 1) / part;
        idle.view.verticalScrollBar()->setValue(value);
        kept.view.verticalScrollBar()->setValue(value);
        QCOMPARE(idle.view.viewport()->grab().toImage(), kept.view.viewport()->grab().toImage());
        // Laying these blocks out again must give the heights remembered for them; any difference
        // would push the scroll value away from where it was set.
        QCOMPARE(idle.view.verticalScrollBar()->value(), value);
    }
}

void TestView::editInsideLongBlock_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("after");   // the edit goes after this text
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("probe");   // text of the item, to scroll it into view
    // The repainted height stays below this (0: not checked). An added item moves all below
    // it; a changed piece of a long paragraph may fill the pane.
    QTest::addColumn<int>("repainted");
    // Each text is one block of 2000 items or rows, so an implementation that redoes whole blocks
    // shows up in the repainted height. Both places marked %1 in a numbered item get the same
    // number, so the search text names the item with that number.
    QString bullets;
    QString numbers;
    QString table = QStringLiteral("| one | two |\n|:--|--:|\n");
    for (int i = 0; i < 2000; ++i) {
        bullets += QStringLiteral("- item %1 of the list\n").arg(i);
        numbers += QStringLiteral("%1. item %1 of the list\n").arg(i + 1);
        table += QStringLiteral("| cell %1 | *more* |\n").arg(i);
    }
    QTest::newRow("word in a list item") << bullets << QStringLiteral("item 1000") << QStringLiteral(" and more")
                                         << QStringLiteral("item 1000 ") << 100;
    QTest::newRow("item added to a list") << bullets << QStringLiteral("item 1000 of the list\n")
                                          << QStringLiteral("- new item\n") << QStringLiteral("item 1000 ") << 0;
    // By the Markdown rules only a list's first number counts, so the 7 typed here is not shown as
    // such. Every later item moves up by one number, and all of them below the edit have to be
    // drawn again.
    QTest::newRow("item added to a numbered list") << numbers << QStringLiteral("item 1000 of the list\n")
                                                   << QStringLiteral("7. new item\n") << QStringLiteral("item 1000 ")
                                                   << 0;
    QTest::newRow("word in a table cell") << table << QStringLiteral("cell 1000") << QStringLiteral(" and more")
                                          << QStringLiteral("cell 1000") << 100;
    QTest::newRow("row added to a table") << table << QStringLiteral("cell 1000 | *more* |\n")
                                          << QStringLiteral("| new | row |\n") << QStringLiteral("cell 1000") << 0;
    // More than 40,000 characters without a blank, with a marker in the middle that the edit and
    // the scrolling both look for.
    const QString blankless = base64Run(20000, 6) + QStringLiteral("MIDDLE") + base64Run(20000, 7) + u'\n';
    QTest::newRow("letters in a long line without blanks") << blankless << QStringLiteral("MIDD")
                                                           << QStringLiteral("abc") << QStringLiteral("MIDD") << 0;
    const QString prose = proseRun(20000) + QStringLiteral("MIDDLE ") + proseRun(20000) + u'\n';
    QTest::newRow("words in a long paragraph") << prose << QStringLiteral("MIDDLE") << QStringLiteral(" more words")
                                               << QStringLiteral("MIDDLE") << 0;
}

// Keys typed in the middle of one long list or table: the preview shows what a fresh
// preview of the same text shows, and repaints about the item typed in, not the pane.
void TestView::editInsideLongBlock()
{
    QFETCH(QString, text);
    QFETCH(QString, after);
    QFETCH(QString, typed);
    QFETCH(QString, probe);
    QFETCH(int, repainted);
    ShownView s(text);
    MarkdownView &view = s.view;
    // textPosition() is relative to the viewport, so adding the current scroll value gives the
    // position in the document; 100 less leaves the item a little below the top edge.
    view.verticalScrollBar()->setValue(view.verticalScrollBar()->value() + view.textPosition(probe).y() - 100);
    QTRY_VERIFY(!view.layoutPending());
    PaintRecorder recorder;
    QVERIFY(recorder.listenAfterPendingPaints(view.viewport()));

    qsizetype at = text.indexOf(after) + after.size();
    // Keys follow each other without waiting for idle layout, as in fast typing. Events are
    // processed after each one, so several partial repaints add up before the result is compared.
    for (const QChar c : typed) {
        text.insert(at++, c);
        view.setMarkdown(text);
        QCoreApplication::processEvents();
    }
    QTRY_VERIFY(!recorder.painted.isEmpty());
    if (repainted > 0)
        QVERIFY2(recorder.painted.boundingRect().height() < repainted,
                 qPrintable(QString::number(recorder.painted.boundingRect().height())));

    ShownView fresh(text);
    QTRY_VERIFY(!view.layoutPending());
    QTRY_VERIFY(!fresh.view.layoutPending());
    fresh.view.verticalScrollBar()->setValue(view.verticalScrollBar()->value());
    QCOMPARE(view.verticalScrollBar()->maximum(), fresh.view.verticalScrollBar()->maximum());
    const QImage expected = fresh.view.viewport()->grab().toImage();
    QCOMPARE(view.viewport()->grab().toImage(), expected);
    // What the repaints left on screen, not a new paint: nothing that changed was left out.
    QCoreApplication::processEvents();
    const QPoint origin = view.viewport()->mapTo(&view, QPoint(0, 0));
    const QImage onScreen = view.screen()->grabWindow(view.winId(), origin.x(), origin.y(), view.viewport()->width(),
                                                      view.viewport()->height()).toImage();
    // A screen grab may come in another pixel format, which alone would make equal pictures
    // compare as different.
    QCOMPARE(onScreen.convertToFormat(expected.format()), expected);
    QCOMPARE(view.plainText(), fresh.view.plainText());
}

void TestView::newViewStartsAtTop()
{
    ShownView s(longDocument(100));
    QCOMPARE(s.view.verticalScrollBar()->value(), 0);
    // 16 is the inset above the first block, so nothing is scrolled away or added.
    QVERIFY(s.view.textPosition(QStringLiteral("Paragraph 0 ")).y() == 16);
}

void TestView::selectionStaysInOneRunAndClearsOnChange()
{
    const QString text = QStringLiteral("First paragraph here.\n\nSecond paragraph there.\n");
    ShownView s(text);
    MarkdownView &view = s.view;
    const QPoint first = view.textPosition(QStringLiteral("First")) + QPoint(2, 6);
    const QPoint second = view.textPosition(QStringLiteral("Second")) + QPoint(60, 6);
    QTest::mousePress(view.viewport(), Qt::LeftButton, {}, first);
    // The drag ends in the second paragraph, yet the selection has to stop at the end of the run
    // in which it began.
    QTest::mouseMove(view.viewport(), second);
    QTest::mouseRelease(view.viewport(), Qt::LeftButton, {}, second);
    QCOMPARE(view.selectedText(), QStringLiteral("First paragraph here."));

    view.setMarkdown(text);   // the same text: nothing is parsed again
    QCOMPARE(view.selectedText(), QStringLiteral("First paragraph here."));
    // One more character changes the text, and the offsets of the old selection no longer describe
    // it, so it has to be dropped.
    view.setMarkdown(text + u'!');
    QCOMPARE(view.selectedText(), QString());
}

void TestView::selectAllAndCopy()
{
    ShownView s(QStringLiteral("# Title\n\n> quoted\n> lines\n"));
    MarkdownView &view = s.view;
    // The click decides what Select All works on: the quote's run is taken and the title above is
    // left out. The two quoted lines are one run with a line break inside.
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, view.textPosition(QStringLiteral("quoted")) + QPoint(3, 5));
    QTest::keySequence(&view, QKeySequence::SelectAll);
    QCOMPARE(view.selectedText(), QStringLiteral("quoted\nlines"));
    QTest::keySequence(&view, QKeySequence::Copy);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("quoted\nlines"));
}

void TestView::longTextIsCutByItsOwnText_data()
{
    // Most rows have no blanks, which takes away the easy places to cut. One letter and the short
    // pattern look the same everywhere. The later rows are made of characters that consist of
    // several code units, where a cut at a plain offset would often fall inside one.
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("atBlanks");   // every cut comes after a blank
    QTest::newRow("prose") << proseRun(60000) << true;
    QTest::newRow("base64") << base64Run(60000, 1) << false;
    QTest::newRow("one letter") << QString(60000, u'z') << false;
    QTest::newRow("a short pattern") << QStringLiteral("~~a").repeated(20000) << false;
    QTest::newRow("surrogate pairs and combining marks")
        << QStringLiteral("\U0001F600e\u0301\u0302\U0001F680").repeated(8000) << false;
    QTest::newRow("Chinese without blanks") << QStringLiteral("中文字符没有空格").repeated(8000) << false;
    QTest::newRow("emoji sequences without blanks") << emojiRun(60000, 3) << false;
    // The first three jamo form one syllable and the next two another, so a cut is allowed after
    // three or five units but not between them.
    QTest::newRow("Hangul in jamo") << QStringLiteral("\u1100\u1161\u11A8\u1102\u1165").repeated(12000) << false;
    QTest::newRow("Devanagari conjuncts") << QStringLiteral("\u0915\u094D\u200D\u0937\u093F").repeated(12000) << false;
}

// Pieces cover the text, stay near their size, break between words where there are
// words and never inside a character as the user sees it; an edit changes only the pieces
// around it.
void TestView::longTextIsCutByItsOwnText()
{
    QFETCH(QString, text);
    QFETCH(bool, atBlanks);
    const auto piecesOf = [](const QString &t) {
        QStringList pieces;
        qsizetype start = 0;
        for (const qsizetype end : pieceEnds(t)) {
            pieces.append(t.mid(start, end - start));
            start = end;
        }
        return pieces;
    };
    // Each entry is the offset just past a piece, in rising order, and the last one is the size of
    // the text. Starting at zero, neighbouring entries therefore give pieces without gaps or
    // overlaps.
    const std::vector<qsizetype> ends = pieceEnds(text);
    QCOMPARE(ends.back(), text.size());
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    for (const qsizetype end : ends) {
        QVERIFY(end > start);
        // The last piece takes what remains and may be short, so size and boundary are checked for
        // the others only. The allowance of 4 above kMaxPiece leaves room to move a cut to the end
        // of a character.
        if (end != text.size()) {
            QVERIFY2(end - start >= kMinPiece && end - start <= kMaxPiece + 4, qPrintable(QString::number(end - start)));
            characters.setPosition(end);
            QVERIFY2(characters.isAtBoundary(), qPrintable(QStringLiteral("cut at %1 inside %2").arg(end).arg(text.mid(end - 4, 8))));
            if (atBlanks)
                QVERIFY(text.at(end - 1).isSpace());
        }
        start = end;
    }
    QCOMPARE(piecesOf(QStringLiteral("short")), QStringList{QStringLiteral("short")});

    const QStringList before = piecesOf(text);
    QRandomGenerator random(7);
    // Every round edits the original text. Odd rounds remove one to nine characters and even ones
    // insert two; the position stays at least ten before the end, so a removal fits.
    for (int edit = 0; edit < 20; ++edit) {
        QString edited = text;
        const auto at = qsizetype(random.bounded(int(text.size()) - 10));
        if (edit % 2)
            edited.remove(at, random.bounded(1, 10));
        else
            edited.insert(at, QStringLiteral("Q "));
        const QStringList after = piecesOf(edited);
        // Counts pieces whose text did not exist before. If cuts were placed by distance from the
        // start, one inserted character would shift all later pieces and nearly all would be new.
        // Cuts chosen by the text around them fall back into step soon after the edit, so at most
        // four may differ.
        const auto fresh = std::count_if(after.begin(), after.end(), [&](const QString &p) { return !before.contains(p); });
        QVERIFY2(fresh <= 4, qPrintable(QStringLiteral("edit %1: %2 of %3 pieces new").arg(edit).arg(fresh).arg(after.size())));
    }
}

void TestView::editedLongTextTakesOverUnchangedPieces_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("prose with spans") << proseRun(kProseMaxPiece + 40000);
    QTest::newRow("base64") << base64Run(40000, 2);
    QTest::newRow("one letter") << QString(40000, u'z');
    // Every twelfth word is followed by an emoji, taking the sequences in turn, so pieces of prose
    // carry several kinds of them.
    QTest::newRow("prose with emoji") << [] {
        QString t;
        for (int i = 0; t.size() < 6 * kProseMaxPiece; ++i) {
            t += QStringLiteral("word%1 ").arg(i);
            if (i % 12 == 0)
                t += emojiSequences().at(i / 12 % emojiSequences().size()) + u' ';
        }
        return t;
    }();
}

// Random edits inside one long paragraph: laid out from the layout before, it is laid out
// as a fresh layout of the same text would be, and every piece that is the same as one
// before is taken over. Enter in the middle splits it in two that both take pieces over.
void TestView::editedLongTextTakesOverUnchangedPieces()
{
    QFETCH(QString, text);
    const StyleSheet style = StyleSheet::make(1);
    // Lays out block from before and checks it against a fresh layout.
    auto relaid = [&](const Block &block, const PreviousLayouts &before, bool someSame = true) {
        // The same block is laid out twice, once with the earlier layouts on offer and once from
        // nothing. Reuse may save work but must not show, so every property of the runs compared
        // below has to agree.
        auto next = std::make_shared<const LaidBlock>(layoutBlock(block, style, 400, before));
        const LaidBlock fresh = layoutBlock(block, style, 400);
        [&] {   // a failed QCOMPARE returns, which only a lambda without a result can
            QCOMPARE(next->runs.size(), fresh.runs.size());
            QCOMPARE(next->height, fresh.height);
            // (An inserted * or ` may change the spans of all that follows.)
            int same = 0;
            int taken = 0;
            for (std::size_t k = 0; k < next->runs.size(); ++k) {
                const TextRun &a = next->runs[k];
                const TextRun &b = fresh.runs[k];
                QCOMPARE(a.layout->text(), b.layout->text());
                QCOMPARE(a.layout->formats(), b.layout->formats());
                QCOMPARE(a.pos, b.pos);
                QCOMPARE(a.height, b.height);
                // An unchanged piece behind the edit keeps its layout while its offset in the text
                // moves, so start has to be set anew even for a piece that was taken over.
                QCOMPARE(a.start, b.start);
                QCOMPARE(a.continues, b.continues);
                QCOMPARE(a.layout->lineCount(), b.layout->lineCount());
                for (const auto &laid : before) {
                    const auto has = [&](auto same) { return std::any_of(laid->runs.begin(), laid->runs.end(), same); };
                    // Taken over means the very same layout object. The count after it looks for
                    // equal text and equal formats; when both counts match, every piece that could
                    // be reused was reused.
                    taken += has([&](const TextRun &r) { return r.layout == a.layout; });
                    same += has([&](const TextRun &r) {
                        return r.layout->text() == a.layout->text() && r.layout->formats() == a.layout->formats();
                    });
                }
            }
            // someSame also demands at least one reused piece. It is switched off where the text
            // may have nothing in common with the layout before it.
            QVERIFY2(taken == same && (same > 0 || !someSame),
                     qPrintable(QStringLiteral("%1 of %2 taken over, %3 the same").arg(taken).arg(next->runs.size()).arg(same)));
        }();
        return next;
    };
    // The plain auto result copies the block out of the temporary document; a reference would
    // dangle as soon as the lambda returns.
    auto firstBlock = [](const QString &t) { return parseDocument(t).blocks.front(); };
    auto laid = std::make_shared<const LaidBlock>(layoutBlock(firstBlock(text), style, 400));
    // Without pieces there would be nothing to take over, and the comparisons below would prove
    // little.
    QVERIFY(laid->hasPieces);
    QRandomGenerator random(11);
    const QString typed[] = {QStringLiteral("x"), QStringLiteral(" "), QStringLiteral("*"), QStringLiteral("`"),
                             QStringLiteral("\U0001F600"), QStringLiteral("  \n")};
    for (int edit = 0; edit < 40; ++edit) {
        // Starts at 1 because the character before the edit is looked at below, and ends well
        // before the last one so that a removal of up to four fits.
        const auto at = qsizetype(random.bounded(1, int(text.size()) - 10));
        if (edit % 3 == 2)
            text.remove(at, random.bounded(1, 5));
        else
            text.insert(at, typed[random.bounded(int(std::size(typed)))]);
        if (text.at(at - 1).isLowSurrogate() || text.at(at).isLowSurrogate())
            continue;   // the edit split a pair; parse and layout would still agree, but skip it
        // Each layout builds on the one before, as it does while somebody types, so a small
        // mistake carried along would show after a few steps.
        laid = relaid(firstBlock(text), {laid});
        // A failure inside the lambda does not end this function, so it is asked for here and the
        // edit number is added.
        if (QTest::currentTestFailed())
            QFAIL(qPrintable(QStringLiteral("after edit %1").arg(edit)));
    }

    // At a word, where one is near: a cut inside a span changes the spans of what follows.
    qsizetype middle = text.indexOf(QStringLiteral(" word"), text.size() / 2) + 1;
    if (middle <= 0)
        middle = text.size() / 2;
    // Moves past the second half of a surrogate pair, since a split there would leave two broken
    // characters.
    while (text.at(middle).isLowSurrogate())
        ++middle;
    const Document split = parseDocument(text.left(middle) + QStringLiteral("\n\n") + text.mid(middle));
    QCOMPARE(split.blocks.size(), std::size_t(2));
    // Both halves are laid out from the undivided paragraph. The first has to share pieces with
    // it; for the second, the new start may have changed the spans of everything after it, so
    // sharing is not demanded.
    relaid(split.blocks[0], {laid});
    relaid(split.blocks[1], {laid}, false);
}

// Select All, a drag from one piece into another, a double click and the screen reader
// see one run of text, however many pieces lay it out.
void TestView::piecesOfALongTextActAsOneRun()
{
    // 12,014 characters without a blank. The two markers stand at 3000 and 9008, far enough apart
    // for a drag between them to cross several pieces and more than one screen.
    const QString paragraph = base64Run(3000, 3) + QStringLiteral("FROMHERE") + base64Run(6000, 4)
                              + QStringLiteral("TOHERE") + base64Run(3000, 5);
    ShownView s(QStringLiteral("Before.\n\n") + paragraph + QStringLiteral("\n\nAfter.\n"), QSize(400, 300));
    MarkdownView &view = s.view;
    QScrollBar *bar = view.verticalScrollBar();

    // Brings the first marker to 50 pixels below the top, where it can be clicked.
    bar->setValue(bar->value() + view.textPosition(QStringLiteral("FROMHERE")).y() - 50);
    const QPoint from = view.textPosition(QStringLiteral("FROMHERE")) + QPoint(1, 5);
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, from);
    QTest::keySequence(&view, QKeySequence::SelectAll);
    QCOMPARE(view.selectedText(), paragraph);

    // Dragging past the bottom of the pane scrolls it; the selection ends before TOHERE.
    QTest::mousePress(view.viewport(), Qt::LeftButton, {}, from);
    // The pointer is held at y 320, below the pane's 300 pixels, and each move lets it scroll
    // further. The count of 200 ends the loop if scrolling does not work.
    for (int i = 0; i < 200 && view.textPosition(QStringLiteral("TOHERE")).y() > 250; ++i)
        QTest::mouseMove(view.viewport(), QPoint(200, 320));
    const QPoint to = view.textPosition(QStringLiteral("TOHERE")) + QPoint(1, 5);
    QTest::mouseMove(view.viewport(), to);
    QTest::mouseRelease(view.viewport(), Qt::LeftButton, {}, to);
    const qsizetype start = paragraph.indexOf(QStringLiteral("FROMHERE"));
    // Both ends lie one pixel inside the first letter of a marker, so the selection includes the
    // first marker and stops just before the second.
    QCOMPARE(view.selectedText(), paragraph.mid(start, paragraph.indexOf(QStringLiteral("TOHERE")) - start));

    QTest::mouseDClick(view.viewport(), Qt::LeftButton, {}, to);
    // The exact word is not given because the + and / among the random digits may end it. It must
    // be a connected part of the paragraph that holds the marker, so nothing may be lost or
    // doubled where pieces meet.
    QVERIFY(paragraph.contains(view.selectedText()));
    QVERIFY(view.selectedText().contains(QStringLiteral("TOHERE")));

    // Child 0 is the paragraph "Before.", so the long one is child 1.
    QAccessibleInterface *para = QAccessible::queryAccessibleInterface(&view)->child(1);
    QAccessibleTextInterface *text = para->textInterface();
    QVERIFY(text);
    QCOMPARE(text->text(0, text->characterCount()), paragraph);
    // 7000 characters from the first marker reach 986 past the second. Offsets count through the
    // whole paragraph, so the selection made here and read back below must not depend on how it is
    // cut.
    text->setSelection(0, int(start), int(start + 7000));
    QCOMPARE(view.selectedText(), paragraph.mid(start, 7000));
    int a = -1;
    int b = -1;
    text->selection(0, &a, &b);
    QCOMPARE(a, int(start));
    QCOMPARE(b, int(start + 7000));
}

// A double click selects the whole word though the ends of pieces run through it,
// wherever in the word it lands.
void TestView::doubleClickSelectsAWordAcrossPieces()
{
    // Two filler stretches of kMaxPiece letters make the word longer than two full pieces, so ends
    // of pieces fall inside it. The named parts at its start, middle and end give places to click.
    const QString word = QStringLiteral("Start") + QString(kMaxPiece, u'L') + QStringLiteral("Middle")
                         + QString(kMaxPiece, u'L') + QStringLiteral("Ending");
    const QString prose = QStringLiteral("some prose ").repeated(int(kPiecesAbove / 11));
    const QString paragraph = prose + word + QStringLiteral(" after ") + prose;
    ShownView s(QStringLiteral("Before.\n\n") + paragraph + QStringLiteral("\n"), QSize(400, 300));
    MarkdownView &view = s.view;
    QScrollBar *bar = view.verticalScrollBar();
    const std::vector<qsizetype> ends = pieceEnds(paragraph);
    const qsizetype wordAt = paragraph.indexOf(word);
    // Makes sure that at least two piece ends lie strictly inside the word. Without that, the
    // double clicks would not cross a piece and the test would pass for the wrong reason.
    QVERIFY(std::count_if(ends.begin(), ends.end(), [&](qsizetype e) {
                return e > wordAt && e < wordAt + word.size();
            }) >= 2);
    const struct {
        QString shown;
        QString selected;
    } cases[] = {
        {QStringLiteral("Start"), word},
        {QStringLiteral("Middle"), word},
        {QStringLiteral("Ending"), word},
        {QStringLiteral("after"), QStringLiteral("after")},
    };
    // The last case is an ordinary short word after the long one: joining pieces must not carry
    // the selection past a blank.
    for (const auto &c : cases) {
        bar->setValue(bar->value() + view.textPosition(c.shown).y() - 50);
        const QPoint at = view.textPosition(c.shown) + QPoint(2, 5);
        QTest::mouseDClick(view.viewport(), Qt::LeftButton, {}, at);
        QVERIFY2(view.selectedText() == c.selected, qPrintable(c.shown));
    }
}

void TestView::linkTapChangesNothing()
{
    const QString text = longDocument(30) + QStringLiteral("[a link](https://example.com) and www.example.org\n");
    ShownView s(text);
    MarkdownView &view = s.view;
    // The links are in the last paragraph, so the view goes to the bottom before one is clicked.
    view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum());
    const int scroll = view.verticalScrollBar()->value();
    const auto windows = QApplication::topLevelWidgets().size();
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, view.textPosition(QStringLiteral("a link")) + QPoint(8, 6));
    // Leaves time for a delayed reaction. The text, the scroll position, the number of windows and
    // the selection must then be what they were before.
    QTest::qWait(50);
    QCOMPARE(view.markdown(), text);
    QCOMPARE(view.verticalScrollBar()->value(), scroll);
    QCOMPARE(QApplication::topLevelWidgets().size(), windows);
    QCOMPARE(view.selectedText(), QString());
}

void TestView::accessibleText()
{
    ShownView s(QStringLiteral("# Heading\n\nSome *text* | here\n\n| a | b |\n|---|---|\n| c | d |\n"));
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(&s.view);
    QVERIFY(iface);
    QVERIFY(!iface->text(QAccessible::Name).isEmpty());
    QVERIFY(iface->state().readOnly);
    QAccessibleTextInterface *text = iface->textInterface();
    QVERIFY(text);
    const QString all = text->text(0, text->characterCount());
    // Every block and every table cell ends with a line break, and markup is gone. The bar in the
    // paragraph is plain text and stays, while those of the table vanish.
    QCOMPARE(all, QStringLiteral("Heading\nSome text | here\na\nb\nc\nd\n"));
}

void TestView::accessibleStructure()
{
    ShownView s(QStringLiteral("# Title\n\n#### Fourth\n\nSome [link text](https://example.com/t) here.\n\n"
                               "3. one\n4. [x] two\n\n| a | b |\n|---|---|\n| c | d |\n\n```\ncode\n```\n\n---\n"),
                QSize(500, 600));
    QAccessibleInterface *doc = QAccessible::queryAccessibleInterface(&s.view);
    QVERIFY(doc);
    QCOMPARE(doc->role(), QAccessible::Document);
    // The seven children are two headings, a paragraph, a list, a table, a code block and a rule,
    // in the order of the text.
    QCOMPARE(doc->childCount(), 7);
    // Asks for the attributes at offset 0; start and end are required by the call but not used.
    // Headings report their level this way and code its font family.
    auto level = [](QAccessibleInterface *node) {
        int start = 0;
        int end = 0;
        return node->textInterface()->attributes(0, &start, &end);
    };

    QAccessibleInterface *title = doc->child(0);
    QCOMPARE(title->role(), QAccessible::Heading);
    QCOMPARE(title->text(QAccessible::Name), QStringLiteral("Title"));
    QCOMPARE(level(title), QStringLiteral("level:1;"));
    QCOMPARE(doc->child(1)->role(), QAccessible::Heading);
    QCOMPARE(level(doc->child(1)), QStringLiteral("level:4;"));

    QAccessibleInterface *para = doc->child(2);
    QCOMPARE(para->role(), QAccessible::Paragraph);
    QCOMPARE(para->textInterface()->text(0, para->textInterface()->characterCount()),
             QStringLiteral("Some link text here."));
    QCOMPARE(para->childCount(), 1);
    QAccessibleInterface *link = para->child(0);
    QCOMPARE(link->role(), QAccessible::Link);
    QCOMPARE(link->text(QAccessible::Name), QStringLiteral("link text"));
    QCOMPARE(link->text(QAccessible::Value), QStringLiteral("https://example.com/t"));
    QCOMPARE(link->parent(), para);
    // The link's rectangle is its words, inside the paragraph, after "Some ".
    QVERIFY(para->rect().contains(link->rect()));
    QVERIFY(link->rect().left() > para->rect().left() + 20);
    QVERIFY(link->rect().width() < para->rect().width() / 2);

    QAccessibleInterface *list = doc->child(3);
    QCOMPARE(list->role(), QAccessible::List);
    QCOMPARE(list->childCount(), 2);
    QCOMPARE(list->child(0)->role(), QAccessible::ListItem);
    // The item's name includes its number, which is drawn as a marker and is not part of the text;
    // the paragraph inside it is named by the text alone.
    QCOMPARE(list->child(0)->text(QAccessible::Name), QStringLiteral("3. one"));
    QCOMPARE(list->child(0)->child(0)->text(QAccessible::Name), QStringLiteral("one"));
    QVERIFY(list->child(1)->state().checkable);
    QVERIFY(list->child(1)->state().checked);
    QVERIFY(list->child(0)->rect().bottom() < list->child(1)->rect().top());

    QAccessibleInterface *table = doc->child(4);
    QCOMPARE(table->role(), QAccessible::Table);
    QAccessibleTableInterface *cells = table->tableInterface();
    QVERIFY(cells);
    // The header row counts as a row, so the single body row has index 1 in the checks below.
    QCOMPARE(cells->rowCount(), 2);
    QCOMPARE(cells->columnCount(), 2);
    QAccessibleInterface *b = cells->cellAt(0, 1);
    QCOMPARE(b->role(), QAccessible::ColumnHeader);
    QCOMPARE(b->text(QAccessible::Name), QStringLiteral("b"));
    QVERIFY(b->tableCellInterface());
    // A header cell has no header of its own. The body cell below it names it, and that must be
    // the same object and not just one with equal text.
    QVERIFY(b->tableCellInterface()->columnHeaderCells().isEmpty());
    QAccessibleInterface *d = cells->cellAt(1, 1);
    QCOMPARE(d->role(), QAccessible::Cell);
    QCOMPARE(d->text(QAccessible::Name), QStringLiteral("d"));
    QCOMPARE(d->tableCellInterface()->rowIndex(), 1);
    QCOMPARE(d->tableCellInterface()->columnIndex(), 1);
    QCOMPARE(d->tableCellInterface()->columnHeaderCells().value(0), b);
    QCOMPARE(cells->columnDescription(1), QStringLiteral("b"));
    QVERIFY(d->rect().left() > cells->cellAt(1, 0)->rect().right());
    QVERIFY(d->rect().top() > cells->cellAt(0, 1)->rect().bottom());

    QAccessibleInterface *code = doc->child(5);
    QCOMPARE(code->textInterface()->text(0, 4), QStringLiteral("code"));
    QCOMPARE(level(code), QStringLiteral("family-name:monospace;"));
    QCOMPARE(doc->child(6)->role(), QAccessible::Separator);
    // Rectangles and childAt() both use screen coordinates, so the middle of a rectangle leads
    // back to its element.
    QCOMPARE(doc->childAt(title->rect().center().x(), title->rect().center().y()), title);

    // A new text gives new elements; the old ones say they are gone.
    s.view.setMarkdown(QStringLiteral("Only a paragraph.\n"));
    // A screen reader may hold on to an element after the text has changed, so the old interface
    // must still answer and say that it is invalid.
    QVERIFY(!title->isValid());
    QCOMPARE(doc->childCount(), 1);
    QCOMPARE(doc->child(0)->role(), QAccessible::Paragraph);
}

void TestView::accessibleListItemNames_data()
{
    QTest::addColumn<QString>("markdown");
    QTest::addColumn<QStringList>("names");   // of the list items, in reading order
    QTest::newRow("bullets") << QStringLiteral("- apple pie\n- *pear* and `fig`\n")
                             << QStringList{QStringLiteral("apple pie"), QStringLiteral("pear and fig")};
    // The changed delimiter starts a second list, so this row has two lists of one item each, and
    // the second keeps its own number 4.
    QTest::newRow("ordered from 3") << QStringLiteral("3. one\n4) two\n")
                                    << QStringList{QStringLiteral("3. one"), QStringLiteral("4. two")};
    QTest::newRow("tasks") << QStringLiteral("- [x] done\n- [ ] open\n")
                           << QStringList{QStringLiteral("done"), QStringLiteral("open")};
    QTest::newRow("nested lists name each level by its own text")
        << QStringLiteral("- outer\n  - inner\n    1. deepest\n")
        << QStringList{QStringLiteral("outer"), QStringLiteral("inner"), QStringLiteral("1. deepest")};
    // Two paragraphs and a hard line break in one item are joined by single blanks, so the name
    // reads as one sentence.
    QTest::newRow("paragraphs and a line break")
        << QStringLiteral("- first\n\n  second  \n  line\n") << QStringList{QStringLiteral("first second line")};
    QTest::newRow("an item with a code block") << QStringLiteral("- run\n\n      make\n")
                                               << QStringList{QStringLiteral("run make")};
    // An empty item still appears, with an empty name. Leaving it out would shift the count of
    // items that is read aloud.
    QTest::newRow("empty item") << QStringLiteral("-\n- x\n") << QStringList{QString(), QStringLiteral("x")};
    QStringList many;
    QString source;
    for (int i = 0; i < 20; ++i) {
        source += QStringLiteral("- item %1\n").arg(i);
        many.append(QStringLiteral("item %1").arg(i));
    }
    QTest::newRow("a long list kept in parts") << source << many;
}

// List items are read by their text: never the bullet, and an ordered item with its number.
void TestView::accessibleListItemNames()
{
    QFETCH(QString, markdown);
    QFETCH(QStringList, names);
    ShownView s(markdown, QSize(500, 900));
    QStringList found;
    // A std::function is used because the lambda calls itself. A node is recorded before its
    // children, so an outer item comes before the ones nested in it.
    const std::function<void(QAccessibleInterface *)> walk = [&](QAccessibleInterface *node) {
        if (node->role() == QAccessible::ListItem)
            found.append(node->text(QAccessible::Name));
        for (int i = 0; i < node->childCount(); ++i)
            walk(node->child(i));
    };
    walk(QAccessible::queryAccessibleInterface(&s.view));
    QCOMPARE(found, names);
}

// The header row's cells are column headers, also for the rows of a long table, which
// the preview keeps in pieces: their header is in the first piece.
void TestView::accessibleTableHeaders()
{
    QString source = QStringLiteral("| Name | Size |\n|---|---|\n");
    for (int i = 0; i < 20; ++i)
        source += QStringLiteral("| n%1 | %1 |\n").arg(i);
    ShownView s(source, QSize(500, 900));
    QAccessibleInterface *doc = QAccessible::queryAccessibleInterface(&s.view);
    QVERIFY(doc->childCount() > 1);   // in pieces
    QAccessibleTableInterface *first = doc->child(0)->tableInterface();
    QVERIFY(first);
    QAccessibleInterface *name = first->cellAt(0, 0);
    QCOMPARE(name->role(), QAccessible::ColumnHeader);
    QCOMPARE(name->text(QAccessible::Name), QStringLiteral("Name"));
    QCOMPARE(first->cellAt(0, 1)->role(), QAccessible::ColumnHeader);
    for (int k = 0; k < doc->childCount(); ++k) {
        QAccessibleTableInterface *table = doc->child(k)->tableInterface();
        QVERIFY(table);
        // The last row of each piece is a body row, also in the first piece, where row 0 is the
        // header. Piece k must show the number k in it, which holds when each piece adds one body
        // row.
        const int bodyRow = table->rowCount() - 1;
        QAccessibleInterface *cell = table->cellAt(bodyRow, 1);
        QCOMPARE(cell->role(), QAccessible::Cell);
        QCOMPARE(cell->text(QAccessible::Name), QString::number(k));
        // Every piece has to lead to the header cell of the first one, the same object again,
        // since the later pieces contain no header themselves.
        QCOMPARE(cell->tableCellInterface()->columnHeaderCells().value(0), first->cellAt(0, 1));
        QCOMPARE(table->columnDescription(0), QStringLiteral("Name"));
        if (k > 0)
            QCOMPARE(table->cellAt(0, 0)->role(), QAccessible::Cell);
    }
}

void TestView::accessibleOffsetsAndLines()
{
    const QString words = QStringLiteral("Words that wrap over several lines in a narrow preview pane, "
                                         "so that reading by line reads one shown line at a time.");
    ShownView s(QStringLiteral("# Head\n\n") + words + u'\n', QSize(240, 400));
    QAccessibleInterface *para = QAccessible::queryAccessibleInterface(&s.view)->child(1);
    QAccessibleTextInterface *text = para->textInterface();
    QVERIFY(text);
    QCOMPARE(text->characterCount(), int(words.size()));

    // Character rectangles: inside the paragraph, left to right on a line, and back again.
    const QRect first = text->characterRect(0);
    const QRect second = text->characterRect(1);
    QVERIFY(first.isValid());
    QVERIFY(para->rect().contains(first));
    QCOMPARE(second.top(), first.top());
    QVERIFY(second.left() >= first.right());
    // The centre of a character's rectangle must lead back to that character's offset.
    QCOMPARE(text->offsetAtPoint(text->characterRect(3).center()), 3);
    const QPoint viewportOrigin = s.view.viewport()->mapToGlobal(QPoint(0, 0));
    // Character rectangles are in screen coordinates and textPosition() in viewport coordinates,
    // so the viewport's origin is taken off first.
    QCOMPARE(first.topLeft() - viewportOrigin, s.view.textPosition(QStringLiteral("Words that")));

    // Reading by line follows the wrapping.
    int start = -1;
    int end = -1;
    // The pane is 240 pixels wide, so the first line ends somewhere inside the text. The exact
    // place depends on the font, hence the test asks only for a start of the paragraph that is
    // shorter than the whole.
    const QString line1 = text->textAtOffset(0, QAccessible::LineBoundary, &start, &end);
    QCOMPARE(start, 0);
    QVERIFY(end > 5 && end < int(words.size()));
    QVERIFY(words.startsWith(line1));
    int start2 = -1;
    int end2 = -1;
    const QString line2 = text->textAfterOffset(0, QAccessible::LineBoundary, &start2, &end2);
    // The second line begins exactly where the first ended, so reading line by line skips nothing
    // and repeats nothing.
    QCOMPARE(start2, end);
    QCOMPARE(line2, words.mid(start2, end2 - start2));
    QVERIFY(text->characterRect(start2).top() > first.top());
    int start0 = -1;
    int end0 = -1;
    QCOMPARE(text->textBeforeOffset(start2, QAccessible::LineBoundary, &start0, &end0), line1);

    // Selections are shared with the pointer's.
    text->setSelection(0, 6, 10);
    QCOMPARE(s.view.selectedText(), QStringLiteral("that"));
    QCOMPARE(text->selectionCount(), 1);
    int from = -1;
    int to = -1;
    text->selection(0, &from, &to);
    QCOMPARE(from, 6);
    QCOMPARE(to, 10);
    QCOMPARE(text->cursorPosition(), 10);
    const QPoint head = s.view.textPosition(QStringLiteral("Head")) + QPoint(2, 6);
    QTest::mouseDClick(s.view.viewport(), Qt::LeftButton, {}, head);
    // The double click selected a word in the heading. There is one selection for the whole view,
    // so the paragraph must have lost its own.
    QCOMPARE(text->selectionCount(), 0);
}

void TestView::webImagesLoadInTheBackground()
{
    const QByteArray png = pngBytes(QSize(30, 20), Qt::blue);
    // A one-line HTTP server: /ok.png answers the image, anything else 404.
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    connect(&server, &QTcpServer::newConnection, &server, [&] {
        QTcpSocket *socket = server.nextPendingConnection();
        connect(socket, &QTcpSocket::readyRead, socket, [socket, png] {
            const QByteArray request = socket->readAll();
            const bool ok = request.startsWith("GET /ok.png");
            // The 404 carries a body as well. It is not an image and must not be taken for one.
            const QByteArray body = ok ? png : QByteArray("missing");
            socket->write((ok ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 404 Not Found\r\n") + QByteArray("Content-Length: ")
                          + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
            socket->disconnectFromHost();
        });
    });
    const QString base = QStringLiteral("http://127.0.0.1:%1/").arg(server.serverPort());
    const QString text = QStringLiteral("Before\n\n![](%1ok.png)\n\n![](%1gone.png#40x40)\n\nAfter\n").arg(base);
    ShownView s(text);
    MarkdownView &view = s.view;
    // The first render does not wait: nothing is known of the image yet.
    const int afterBefore = view.textPosition(QStringLiteral("After")).y();
    ImageStore &store = ImageStore::instance();
    QTRY_COMPARE(store.get(base + u"ok.png").state, ImageStore::Entry::State::Image);
    // The store is asked without the #40x40 suffix: the suffix gives the size to show and is not
    // part of the address.
    QTRY_COMPARE(store.get(base + u"gone.png").state, ImageStore::Entry::State::Nothing);
    // Once it is there, the text below moves down by the image's height.
    QTRY_VERIFY(view.textPosition(QStringLiteral("After")).y() >= afterBefore + 20);
}

void TestView::pathologicalInputs_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("shown");   // text the preview must still hold
    QTest::newRow("10,000 nested quotes") << QByteArray(10000, '>') + " deep" << QStringLiteral("deep");
    QTest::newRow("10,000 nested brackets") << QByteArray(10000, '[') + "x" + QByteArray(10000, ']') + "(u)"
                                            << QStringLiteral("x");
    // Item i is indented by 2 * i blanks, so the text grows with the square of the depth: the
    // indents alone come to 99,990,000 bytes.
    QTest::newRow("10,000 nested list items") << [] {
        QByteArray t;
        for (int i = 0; i < 10000; ++i)
            t += QByteArray(i * 2, ' ') + "- x\n";
        return t;
    }() << QStringLiteral("x");
    QTest::newRow("10,000 nested emphasis") << QByteArray(10000, '*') + "x" + QByteArray(10000, '*') << QStringLiteral("x");
    // Only the first thousand letters have to be there, so the preview is free to cut the line.
    QTest::newRow("5 MB single line") << QByteArray(5 * 1024 * 1024, 'a') << QString(1000, u'a');
    QTest::newRow("5 MB single code line") << "```\n" + QByteArray(5 * 1024 * 1024, 'w') + "\n```" << QString(1000, u'w');
    // Spans and bare links over the per-paragraph budgets are shown as plain text.
    QTest::newRow("100,000 strikethroughs in one word") << QByteArray("~~a").repeated(100000) << QStringLiteral("a~~a~~a");
    QTest::newRow("50,000 emphasis openers in one word") << QByteArray("**_").repeated(50000) << QStringLiteral("_");
    QTest::newRow("200,000 bare links in a paragraph") << QByteArray("www.a.org ").repeated(200000)
                                                       << QStringLiteral("www.a.org www.a.org");
    QTest::newRow("invalid UTF-8") << QByteArray("ok \xff\xfe\xc3 \xe2\x82 *a\x80*\n\n| \xff | b |\n|---|---|\n")
                                   << QStringLiteral("ok \uFFFD");
    // The length has to be given, since the constructor would otherwise stop at the first NUL.
    // Seven bytes are the six of the text and the zero that ends the literal.
    QTest::newRow("NUL characters") << QByteArray("a\0b\0\0c", 7) << QStringLiteral("a\uFFFDb\uFFFD\uFFFDc");
}

void TestView::pathologicalInputs()
{
    QFETCH(QByteArray, input);
    QFETCH(QString, shown);
    ShownView s(QString::fromUtf8(input));
    // Painted at the top and again at the bottom, so that blocks at both ends are really laid out
    // and drawn. An endless loop or a stack overflow would show here as a test that does not
    // finish.
    s.view.viewport()->repaint();
    s.view.verticalScrollBar()->setValue(s.view.verticalScrollBar()->maximum());
    s.view.viewport()->repaint();
    QVERIFY(s.view.plainText().contains(shown));
}

void TestView::listMarkers()
{
    const LaidBlock b = laidOut("3. a\n4. b\n");
    const auto markers = decorations(b, Decoration::Kind::Marker);
    QCOMPARE(markers.size(), std::size_t(2));
    QCOMPARE(markers[0]->text, QStringLiteral("3."));
    QCOMPARE(markers[1]->text, QStringLiteral("4."));
    // Right-aligned with a gap of 4 before the text at 28, on the first line's baseline.
    QCOMPARE(markers[0]->rect.right(), 24.0);
    QCOMPARE(b.runs[0].pos.x(), 28.0);
    // A marker's y is a baseline and not a top edge: the top of the text's run plus the ascent of
    // its first line.
    QCOMPARE(markers[0]->rect.y(), b.runs[0].pos.y() + b.runs[0].layout->lineAt(0).ascent());

    const LaidBlock bullets = laidOut("- a\n  - b\n");
    const auto dots = decorations(bullets, Decoration::Kind::Marker);
    QCOMPARE(dots.size(), std::size_t(2));
    QCOMPARE(dots[0]->text, QStringLiteral("\u2022"));
    QCOMPARE(dots[1]->text, QStringLiteral("\u2022"));
    QCOMPARE(bullets.runs[1].pos.x(), 56.0);   // each level 28 further
    // The two dots may be stored in either order, so the outer one is found by its position. Its
    // centre at 14 is half of the 28 pixels that a level takes.
    const qreal outer = std::min(dots[0]->rect.center().x(), dots[1]->rect.center().x());
    QCOMPARE(outer, 14.0);   // centred in the marker column
}

void TestView::taskBoxes()
{
    const LaidBlock b = laidOut("- [x] done\n- [ ] open\n");
    QCOMPARE(decorations(b, Decoration::Kind::TaskDone).size(), std::size_t(1));
    QCOMPARE(decorations(b, Decoration::Kind::TaskOpen).size(), std::size_t(1));
    // The box takes the place of the bullet; an item must not show both.
    QCOMPARE(decorations(b, Decoration::Kind::Marker).size(), std::size_t(0));
    const Decoration *box = decorations(b, Decoration::Kind::TaskDone).front();
    QCOMPARE(box->rect.width(), 14.0);
    QCOMPARE(box->color, QColor::fromRgba(0xFF607D8B));
}

void TestView::tableAlignment()
{
    const LaidBlock b = laidOut("| h1 | h2 | h3 |\n|:---:|---|--:|\n| b1 | b2 | b3 |\n", 600);
    QCOMPARE(b.runs.size(), std::size_t(6));
    // Runs are stored row by row: 0 to 2 are the header cells and 3 to 5 the body cells.
    auto align = [&](int i) { return b.runs[std::size_t(i)].layout->textOption().alignment(); };
    QVERIFY(align(0) & Qt::AlignHCenter);   // centred column: header
    QVERIFY(align(3) & Qt::AlignHCenter);   // and body
    QVERIFY(align(1) & Qt::AlignHCenter);   // header default
    QVERIFY(align(4) & Qt::AlignLeft);      // body default
    QVERIFY(align(5) & Qt::AlignRight);
    // Equal columns, cell inset 16 and 8.
    QCOMPARE(b.runs[0].pos, QPointF(16, 8));
    // 600 pixels over three columns give 200 each. The second column's text starts at 200 + 16 =
    // 216, and its width is 200 less 16 on both sides, 168.
    QCOMPARE(b.runs[1].pos.x(), 216.0);
    QCOMPARE(b.runs[0].width, 168.0);
    QCOMPARE(b.runs[0].layout->font().weight(), QFont::DemiBold);
}

namespace {

// The glyphs that draw text [from, from + length) of a run: their font families, and how
// many there are.
struct Drawn
{
    QStringList families;
    qsizetype glyphs = 0;
};

Drawn drawnAs(const QTextLayout &layout, int from, int length)
{
    Drawn d;
    // One family is added for each glyph run, not for each distinct font. A comparison with a list
    // of one name therefore also demands that the text is drawn in a single glyph run.
    for (const QGlyphRun &g : layout.glyphRuns(from, length)) {
        d.families.append(g.rawFont().familyName());
        d.glyphs += g.glyphIndexes().size();
    }
    return d;
}

const QString kColourFamily = QStringLiteral("Noto Color Emoji");

} // namespace

void TestView::emojiInColourAndWhole_data()
{
    QTest::addColumn<QByteArray>("markdown");
    QTest::addColumn<QString>("emoji");
    QTest::addColumn<bool>("colour");   // else in a text font
    const QList<std::pair<const char *, QString>> emoji = {
        {"face", QStringLiteral("😀")},
        {"thumb", QStringLiteral("👍")},
        {"skin tone", QStringLiteral("👍🏽")},
        {"ZWJ sequence", QStringLiteral("👩‍💻")},
        {"ZWJ sequence with a variation selector", QStringLiteral("🏳️‍🌈")},
        {"flag", QStringLiteral("🇩🇪")},
        {"keycap", QStringLiteral("1️⃣")},
        {"heart with a variation selector", QStringLiteral("❤️")},
        {"tag sequence", QStringLiteral("🏴\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074\U000E007F")},
        {"star", QStringLiteral("⭐")},
    };
    const QList<std::pair<const char *, const char *>> places = {
        {"paragraph", "a %1 b"},
        {"heading", "## a %1 b"},
        {"bold", "a **%1** b"},
        {"code span", "a `%1` b"},
        {"link", "[a %1 b](https://example.com)"},
        {"code block", "```\na %1 b\n```"},
        {"table cell", "| h |\n|---|\n| a %1 b |"},
        {"list item", "- a %1 b"},
    };
    // Crosses 8 places with 10 emoji into 80 rows. Bold, code and headings bring their own fonts,
    // so each place has to be tried with each kind of sequence.
    for (const auto &[where, pattern] : places) {
        for (const auto &[what, text] : emoji) {
            QTest::addRow("%s in a %s", what, where) << QString::fromUtf8(pattern).arg(text).toUtf8() << text << true;
        }
    }
    // Text characters stay text: these have a text font's glyph or ask for one.
    QTest::newRow("digit") << QByteArray("a 1 b") << QStringLiteral("1") << false;
    QTest::newRow("copyright sign") << QByteArray("a © b") << QStringLiteral("©") << false;
    // The selector behind the face asks for the text form, so the colour font must leave this one
    // alone.
    QTest::newRow("text variation selector") << QByteArray("a 😀︎ b") << QStringLiteral("😀︎") << false;
}

// Emoji are drawn by the colour emoji font wherever they stand, each sequence as one glyph.
void TestView::emojiInColourAndWhole()
{
    QFETCH(QByteArray, markdown);
    QFETCH(QString, emoji);
    QFETCH(bool, colour);
    const LaidBlock b = laidOut(markdown);
    const TextRun *run = nullptr;
    int at = -1;
    // Searches the laid out text, where the markup is already gone. The first match ends the loop,
    // so run and at belong together; in the table row the header's run is passed over.
    for (const TextRun &r : b.runs) {
        at = int(r.layout->text().indexOf(emoji));
        if (at >= 0) {
            run = &r;
            break;
        }
    }
    QVERIFY(run);
    const Drawn drawn = drawnAs(*run->layout, at, int(emoji.size()));
    if (colour) {
        QCOMPARE(drawn.families, QStringList{kColourFamily});
        QCOMPARE(drawn.glyphs, 1);
    } else {
        QVERIFY2(!drawn.families.contains(kColourFamily), qPrintable(drawn.families.join(u',')));
    }
    // The letters around it keep their text font.
    QVERIFY(!drawnAs(*run->layout, at - 2, 1).families.contains(kColourFamily));
    QVERIFY(!drawnAs(*run->layout, at + int(emoji.size()) + 1, 1).families.contains(kColourFamily));
}

// A paragraph long enough to be laid out in pieces, with emoji in long words: no piece
// begins inside a sequence, and each one still shows as one glyph of the colour font.
void TestView::longRunsOfEmojiInColourAndWhole()
{
    const QStringList &sequences = emojiSequences();
    QRandomGenerator random(6);
    QString text;
    QList<std::pair<int, int>> placed;   // start and length of each emoji
    // Exactly as many emoji as the colour budget allows, so each of them has to be in colour.
    // There are no blanks between the letters and the emoji, which forces cuts close to the
    // sequences.
    for (int i = 0; i < int(kMaxColourEmoji); ++i) {
        text += QString(random.bounded(8, 24), QChar(u'a' + i % 26));
        const QString &emoji = sequences.at(random.bounded(int(sequences.size())));
        placed.append({int(text.size()), int(emoji.size())});
        text += emoji;
    }
    const LaidBlock b = laidOut(text.toUtf8(), 400);
    QVERIFY(b.runs.size() > 1);
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, text);
    for (const TextRun &r : b.runs) {
        characters.setPosition(r.start);
        QVERIFY(characters.isAtBoundary());
    }
    for (const auto &[at, length] : placed) {
        // Finds the run whose range contains the emoji's start. The start is copied into the
        // lambda by name because C++17 does not let a lambda capture a structured binding
        // directly.
        const auto run = std::find_if(b.runs.begin(), b.runs.end(), [&, at = at](const TextRun &r) {
            return at >= r.start && at < r.start + r.layout->text().size();
        });
        QVERIFY(run != b.runs.end());
        // Offsets within a layout begin at zero, so the start of the run is taken off. A sequence
        // cut in two would reach past the end of this layout and not come out as one whole glyph.
        const Drawn drawn = drawnAs(*run->layout, at - run->start, length);
        QCOMPARE(drawn.families, QStringList{kColourFamily});
        QCOMPARE(drawn.glyphs, 1);
    }

    // Flags pair up from the first half of a run: after a lone one, every pair is shifted
    // by one (and some pairs are no country's). No piece begins between the halves.
    const QString flags = QStringLiteral("🇦") + QStringLiteral("🇩🇪🇫🇷🇯🇵").repeated(800);
    const LaidBlock f = laidOut(flags.toUtf8(), 400);
    QVERIFY(f.runs.size() > 1);
    QTextBoundaryFinder pairs(QTextBoundaryFinder::Grapheme, flags);
    for (const TextRun &r : f.runs) {
        pairs.setPosition(r.start);
        QVERIFY2(pairs.isAtBoundary(), qPrintable(QStringLiteral("a piece begins at %1").arg(r.start)));
        QStringList families = drawnAs(*r.layout, 0, int(r.layout->text().size())).families;
        // The shifted pairs may need more than one glyph run, so only the distinct names are
        // compared.
        families.removeDuplicates();
        QCOMPARE(families, QStringList{kColourFamily});
    }

    // Where a text is cut at the longest run shown, the cut falls between two emoji.
    const QByteArray many = QStringLiteral("😀").repeated(int(kMaxRunLength)).toUtf8();
    QVERIFY(laidOut("x" + many).runs.back().layout->text().endsWith(QStringLiteral("😀\u2026")));
    const QString code = laidOut("```\nx" + many).runs.back().layout->text();
    QVERIFY(code.endsWith(QStringLiteral("😀")));
    QCOMPARE(code.size(), kMaxRunLength - 1);
}

// Emoji next to each other share a range; past their budget the rest are left to the
// toolkit, so that a text of thousands does not take seconds to lay out.
void TestView::colourEmojiHaveABudget()
{
    // The face takes 2 code units, the thumb with its skin tone 4 and the flag 4: one range of 10
    // that starts after the "a".
    const QList<QTextLayout::FormatRange> side = colourEmojiFormats(QStringLiteral("a😀👍🏽🇩🇪b"));
    QCOMPARE(side.size(), 1);
    QCOMPARE(side.front().start, 1);
    QCOMPARE(side.front().length, 10);
    // A face and a blank take three units, so separate ranges begin at 0, 3, 6 and so on. The 50
    // emoji over the budget get none, and the last range is the one with index kMaxColourEmoji -
    // 1.
    const QList<QTextLayout::FormatRange> many = colourEmojiFormats(QStringLiteral("😀 ").repeated(kMaxColourEmoji + 50));
    QCOMPARE(many.size(), kMaxColourEmoji);
    QCOMPARE(many.back().start, int(3 * (kMaxColourEmoji - 1)));
}

void TestView::imageSizes()
{
    const QByteArray png = pngBytes(QSize(2, 2), Qt::red);
    // The suffix sets the size to show: an image of 2 by 2 pixels fills 100 by 50. Without the
    // suffix, the next case shows it at its own size.
    const LaidBlock sized = laidOut("![](data:image/png;base64," + png.toBase64() + "#100x50)");
    const auto images = decorations(sized, Decoration::Kind::Image);
    QCOMPARE(images.size(), std::size_t(1));
    QCOMPARE(images[0]->rect.size(), QSizeF(100, 50));

    const LaidBlock natural = laidOut("![](data:image/png;base64," + png.toBase64() + ")");
    QCOMPARE(decorations(natural, Decoration::Kind::Image).front()->rect.size(), QSizeF(2, 2));

    // Failures leave empty space (the suffix's size) and nothing else.
    for (const QByteArray &bad : {QByteArray("![](missing-file.png#100x50)"), QByteArray("![](C:\\\\x.png#100x50)"),
                                  QByteArray("![](data:application/zip;base64,AAAA#100x50)"),
                                  QByteArray("![](data:image/png;base64,!!!#100x50)")}) {
        const LaidBlock b = laidOut(bad);
        QVERIFY2(decorations(b, Decoration::Kind::Image).empty(), bad.constData());
        // The height comes from the suffix alone, so text below an image that cannot be shown
        // stays where its writer planned it.
        QCOMPARE(b.height, 50.0);
    }

    // Data of a text type is shown as text with its escapes decoded, so it becomes a run and not
    // an image.
    const LaidBlock text = laidOut("![](data:text/plain,hello%20there)");
    QCOMPARE(text.runs.size(), std::size_t(1));
    QCOMPARE(text.runs[0].text(), QStringLiteral("hello there"));

    const LaidBlock resource = laidOut("![](resource:/nothing/here.png)");
    QVERIFY(decorations(resource, Decoration::Kind::Image).empty());

    // The test data folder comes from the environment, so QUILVAR_TEST_DATA has to be set for this
    // last case.
    const QString local = QString::fromLocal8Bit(qgetenv("QUILVAR_TEST_DATA")) + u"/markdown/swatch.png";
    const LaidBlock file = laidOut("![](file://" + local.toUtf8() + ")");
    QCOMPARE(decorations(file, Decoration::Kind::Image).front()->rect.size(), QSizeF(40, 40));
}

void TestView::boxes()
{
    const LaidBlock rule = laidOut("---");
    QCOMPARE(rule.height, 5.0);
    QCOMPARE(rule.backgrounds.front().rect, QRectF(0, 0, 400, 5));

    const LaidBlock quote = laidOut("> a\n>\n> b\n");
    QCOMPARE(quote.runs.size(), std::size_t(2));
    QCOMPARE(quote.runs[0].pos, QPointF(8, 8));
    // The bare > line separates two paragraphs inside the quote. The second starts 8 pixels below
    // the end of the first, and both stand inside the quote's inset of 8.
    QCOMPARE(quote.runs[1].pos.y(), quote.runs[0].pos.y() + quote.runs[0].height + 8);
    QCOMPARE(quote.backgrounds.front().color, QColor::fromRgba(0xFFBBDEFB));

    const LaidBlock code = laidOut("```\n" + QByteArray(200, 'x') + "\nb\n```");
    QCOMPARE(code.runs.size(), std::size_t(1));
    QVERIFY(code.runs[0].code);
    QCOMPARE(code.runs[0].layout->lineCount(), 2);   // long lines do not wrap
    // The content being wider than the run is what gives a code block something to scroll
    // sideways.
    QVERIFY(code.runs[0].contentWidth > code.runs[0].width);
    QCOMPARE(code.runs[0].pos, QPointF(8, 8));
    // The 16 are the insets of 8 above and below the code.
    QCOMPARE(code.height, code.runs[0].height + 16);
}

QTEST_MAIN(TestView)
#include "tst_view.moc"
