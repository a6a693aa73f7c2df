// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringDecoder>

#include <memory>

namespace platform {

// Where a paste that arrives in pieces is kept until it is whole: a nameless file in the folder
// the log's store uses ($TMPDIR, else /var/tmp, never one held in memory), so that the paste
// costs page cache, which the kernel may write out and take back, and no memory of the
// program's own per byte. What it holds is the text as the chat sends it: UTF-8 (each ill-formed
// sequence of the paste as U+FFFD, as Qt's own conversion has it; a byte order mark at its start
// is kept, as every other character is), every line break (CR LF, a
// lone CR, a lone LF) as CR LF, every other character as it came. Where no such folder can take
// the file, the paste is kept in memory up to kInMemoryMost bytes, more than the input box holds.
class PasteSpool {
public:
    enum class Encoding { Utf8, Latin1 };
    static constexpr qint64 kInMemoryMost = qint64(8) << 20;

    // Throws EOutOfResources when there is no place for it at all.
    explicit PasteSpool(Encoding encoding = Encoding::Utf8);
    ~PasteSpool();
    PasteSpool(const PasteSpool &) = delete;
    PasteSpool &operator=(const PasteSpool &) = delete;

    // Adds the next bytes of the paste as they came. Throws EOutOfResources, with the system's
    // reason, when the file cannot take them (a full disk, a file-size limit, no place on disk
    // for a paste this large).
    void append(QByteArrayView bytes);
    // The paste is whole: what is still held goes to the file.
    void finish();

    // Bytes held, as they will be sent.
    qint64 size() const { return m_size; }
    // The paste's length in the input box: UTF-16 code units, each line break one.
    qint64 characters() const { return m_characters; }
    bool endsInLineBreak() const { return m_endsInBreak; }
    bool inMemory() const { return m_inMemory; }
    // The C0 control characters other than TAB, LF and CR, and DEL, that the paste holds: the
    // log shows each as a symbol of three bytes.
    qint64 controls() const { return m_controls; }

    // Up to `most` bytes from `from` on (finish() first); the range read is then let go of the
    // page cache. Throws EOutOfResources when the file cannot be read.
    QByteArray read(qint64 from, qint64 most) const;
    // The whole paste as the input box holds it: each line break one LF.
    QString text() const;

private:
    void convert(QByteArrayView part, bool last = false);
    void flush();

    int m_fd = -1;
    bool m_inMemory = false;
    Encoding m_encoding;
    QStringDecoder m_decoder;  // stateless: convert() keeps a cut character's bytes
    QByteArray m_held;
    QByteArray m_buffer;  // converted, not yet written
    qint64 m_size = 0;  // written and buffered
    qint64 m_written = 0;
    qint64 m_writeStarted = 0;  // what has been sent to the disk
    qint64 m_writtenOut = 0;  // what the disk has, let go of the page cache
    qint64 m_characters = 0;
    qint64 m_controls = 0;
    bool m_afterCr = false;  // the last character was a CR: an LF next is part of its break
    bool m_endsInBreak = false;
};

// A paste that completes the input box, as the box hands it on: its text before the paste (line
// breaks as CR LF) and the paste.
struct SpooledPaste {
    QString before;
    std::shared_ptr<PasteSpool> spool;
    // Set by a handler that refused it with a box of its own (the log had no room): the box
    // then keeps its text, and the paste goes nowhere.
    mutable bool refused = false;
};

}  // namespace platform
