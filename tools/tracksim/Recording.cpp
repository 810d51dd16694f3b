/*
 * Converts between timed chunks of bytes and lines of text. FormatChunkLine writes the seconds, a
 * blank and the escaped data; ReadRecording splits at the first blank and has Unescape restore the
 * bytes, so a change to the escapes must be made on both sides. ChunkRaw instead cuts plain bytes
 * into chunks with evenly spaced times.
 */
#include "Recording.h"

#include <QFile>

namespace {
int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Fails on a backslash at the end, an unknown letter or an x without two hex digits; out then
// holds what was decoded so far.
bool Unescape(const QByteArray& text, QByteArray& out)
{
    out.clear();
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '\\') {
            out.append(c);
            continue;
        }
        if (++i >= text.size())
            return false;
        switch (text[i]) {
        case '\\': out.append('\\'); break;
        case 'n': out.append('\n'); break;
        case 'r': out.append('\r'); break;
        case 't': out.append('\t'); break;
        case 'x': {
            const int nHigh = i + 1 < text.size() ? HexDigit(text[i + 1]) : -1;
            const int nLow = i + 2 < text.size() ? HexDigit(text[i + 2]) : -1;
            if (nHigh < 0 || nLow < 0)
                return false;
            out.append(static_cast<char>(nHigh * 16 + nLow));
            // Skips the first digit and lands on the second, which the loop's own ++i then passes.
            // For \x1b the byte is 1 * 16 + 11 = 27.
            i += 2;
            break;
        }
        default:
            return false;
        }
    }
    return true;
}
}

QByteArray FormatChunkLine(const RecordedChunk& chunk)
{
    static const char kHex[] = "0123456789abcdef";
    QByteArray line = QByteArray::number(chunk.dTime, 'f', 6);
    line.append(' ');
    for (qsizetype i = 0; i < chunk.data.size(); ++i) {
        // Unsigned, so that bytes from 0x80 up don't turn negative and c >> 4 stays a valid index
        // into kHex.
        const auto c = static_cast<unsigned char>(chunk.data[i]);
        // A blank that ends the data is written as \x20, so it can't be lost as trailing space.
        const bool bLast = i + 1 == chunk.data.size();
        if (c == '\\')
            line.append("\\\\");
        else if (c == '\n')
            line.append("\\n");
        else if (c == '\r')
            line.append("\\r");
        else if (c == '\t')
            line.append("\\t");
        else if (c < 0x20 || c >= 0x7F || (c == ' ' && bLast))
            line.append("\\x").append(kHex[c >> 4]).append(kHex[c & 15]);
        else
            line.append(static_cast<char>(c));
    }
    line.append('\n');
    return line;
}

QByteArray RecordingHeader(const QString& strSource)
{
    return "# veltrane-tracksim recording of " + strSource.toUtf8() + "\n";
}

bool ReadRecording(const QString& strPath, Recording& recording, QString* pError)
{
    QFile file(strPath);
    if (!file.open(QIODevice::ReadOnly)) {
        *pError = QStringLiteral("cannot open %1: %2").arg(strPath, file.errorString());
        return false;
    }
    recording.clear();
    int nLine = 0;
    while (!file.atEnd()) {
        QByteArray line = file.readLine();
        ++nLine;
        // Removes only the line ending: CR and LF within the data are stored as escapes.
        while (line.endsWith('\n') || line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const qsizetype nBlank = line.indexOf(' ');
        // Refuses a line without a blank (-1) and one that starts with it (0), which has no time.
        bool bOk = nBlank > 0;
        RecordedChunk chunk;
        if (bOk)
            chunk.dTime = line.left(nBlank).toDouble(&bOk);
        if (bOk)
            bOk = chunk.dTime >= 0 && Unescape(line.mid(nBlank + 1), chunk.data);
        if (!bOk) {
            *pError = QStringLiteral("%1:%2: not a recorded chunk").arg(strPath).arg(nLine);
            return false;
        }
        recording.push_back(std::move(chunk));
    }
    return true;
}

Recording ChunkRaw(const QByteArray& data, int nChunk, int nIntervalMs)
{
    Recording recording;
    // Without a positive chunk size all data becomes one chunk. Ten bytes with size 4 and 20 ms
    // give 4, 4 and 2 bytes at 0, 0.02 and 0.04 s.
    const qsizetype nStep = nChunk > 0 ? nChunk : qMax<qsizetype>(data.size(), 1);
    for (qsizetype i = 0, k = 0; i < data.size(); i += nStep, ++k)
        recording.push_back({static_cast<double>(k) * nIntervalMs / 1000.0, data.mid(i, nStep)});
    return recording;
}
