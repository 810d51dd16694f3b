#pragma once
// Recorded server output: chunks of bytes with the time they arrived.
//
// File form, one chunk per line: the time in seconds since the recording
// began, one blank, the bytes. Backslash, control bytes, bytes from 0x7F up
// and a blank at the end of a line are escaped as \\, \n, \r, \t or \xHH,
// so any byte sequence survives the round trip. Empty lines and lines that
// begin with "#" are skipped.
#include <QByteArray>
#include <QString>
#include <vector>

struct RecordedChunk {
    double dTime = 0;  // seconds since the start
    QByteArray data;
};

using Recording = std::vector<RecordedChunk>;

// One line of the file form, with its line end.
QByteArray FormatChunkLine(const RecordedChunk& chunk);
// The header line every recording starts with.
QByteArray RecordingHeader(const QString& strSource);

// Reads a recording; on failure returns false and says why in *pError.
bool ReadRecording(const QString& strPath, Recording& recording, QString* pError);

// Cuts raw bytes into chunks of nChunk bytes (all in one chunk when 0),
// nIntervalMs apart.
Recording ChunkRaw(const QByteArray& data, int nChunk, int nIntervalMs);
