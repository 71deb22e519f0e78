/*
 * Puts text into a QPlainTextEdit, in one test through a text cursor and in the other through the
 * clipboard, and checks what TextWithCrLf reads back. Whatever kind of break goes in, CR LF has to
 * come out, while other characters stay as they were. The cursor path first passes the text
 * through WithEditorLineBreaks; the paste path leaves the breaks to the box.
 */
#include "app/textbox.h"

#include <QApplication>
#include <QClipboard>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QtTest>

class TestTextBox : public QObject
{
    Q_OBJECT
private slots:
    void insertedBreaksReadAsCrLf_data();
    void insertedBreaksReadAsCrLf();
    void pastedTextReadsBack_data();
    void pastedTextReadsBack();
};

void TestTextBox::insertedBreaksReadAsCrLf_data()
{
    QTest::addColumn<QString>("inserted");
    QTest::addColumn<QString>("read");
    QTest::addColumn<int>("blocks");
    QTest::newRow("CR LF") << "a\r\nb"
                           << "a\r\nb" << 2;
    QTest::newRow("lone CR") << "a\rb"
                             << "a\r\nb" << 2;
    QTest::newRow("lone LF") << "a\nb"
                             << "a\r\nb" << 2;
    // The first CR is a break of its own and the CR LF is one more: two breaks make three blocks,
    // the last two empty.
    QTest::newRow("CR before CR LF") << "a\r\r\n"
                                     << "a\r\n\r\n"
                                     << 3;
    QTest::newRow("LF CR") << "a\n\rb"
                           << "a\r\n\r\nb" << 3;
    QTest::newRow("ending in CR LF") << "a\r\n"
                                     << "a\r\n"
                                     << 2;
    // Markup has to go in as plain characters.
    QTest::newRow("no break") << "<b>&amp;</b>"
                              << "<b>&amp;</b>" << 1;
}

void TestTextBox::insertedBreaksReadAsCrLf()
{
    QFETCH(QString, inserted);
    QFETCH(QString, read);
    QFETCH(int, blocks);

    QPlainTextEdit box;
    QTextCursor(box.document()).insertText(WithEditorLineBreaks(inserted));
    QCOMPARE(TextWithCrLf(&box), read);
    // Counting blocks catches a break that reads back right but did not start a new paragraph in
    // the editor.
    QCOMPARE(box.document()->blockCount(), blocks);
}

void TestTextBox::pastedTextReadsBack_data()
{
    QTest::addColumn<QString>("pasted");
    QTest::addColumn<QString>("read");
    QTest::newRow("CR LF stays one break") << "a\r\nb"
                                           << "a\r\nb";
    QTest::newRow("lone CR") << "a\rb"
                             << "a\r\nb";
    QTest::newRow("line separator") << "a\u2028b"
                                    << "a\r\nb";
    // QTextDocument::toPlainText() turns U+00A0 into a plain space, so reading the box that way
    // would fail this row.
    QTest::newRow("no-break space kept") << "a\u00A0b"
                                         << "a\u00A0b";
    QTest::newRow("tab kept") << "a\tb"
                              << "a\tb";
}

void TestTextBox::pastedTextReadsBack()
{
    QFETCH(QString, pasted);
    QFETCH(QString, read);

    QPlainTextEdit box;
    QApplication::clipboard()->setText(pasted);
    box.paste();
    QCOMPARE(TextWithCrLf(&box), read);
}

QTEST_MAIN(TestTextBox)
#include "tst_textbox.moc"
