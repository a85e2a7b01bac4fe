#pragma once

#include <QPlainTextDocumentLayout>

// The editor's layout: a line holding a long run without blanks (a pasted data URI, a
// base64 block) wraps anywhere, as in the preview. Breaking such a line at word
// boundaries costs the square of its length on every keystroke: a 100,000-character
// run took seconds per key.
//
// QPlainTextDocumentLayout takes the wrap mode from the document's default text option
// at each block it lays out; the option is switched for the long blocks only, and the
// full relayout that switching asks for is skipped.
class EditorLayout : public QPlainTextDocumentLayout
{
    Q_OBJECT
public:
    explicit EditorLayout(QTextDocument *document);

    void documentChanged(int from, int charsRemoved, int charsAdded) override;
    QRectF blockBoundingRect(const QTextBlock &block) const override;

private:
    template <typename Lay>
    auto layWrappingAnywhere(bool anywhere, Lay lay);
    void setWrapMode(QTextOption::WrapMode mode);

    bool m_switching = false;
};
