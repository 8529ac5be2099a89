// Byte streams: the one stream type of the programs, with the class library's failures
// (a short read raises "Stream read error", a short write "Stream write error").
#pragma once

#include "SysUtils.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class EStreamError : public Exception {
public:
    using Exception::Exception;
    // The system's reason (errno) for the failure where it had one, else 0.
    int Errno() const { return FErrno; }

  protected:
    int FErrno = 0;
};
class EReadError : public EStreamError {
public:
    EReadError() : EStreamError(TLangText("500", "Stream read error")) {}
};
class EWriteError : public EStreamError {
public:
    EWriteError() : EStreamError(TLangText("501", "Stream write error")) {}
    explicit EWriteError(int error) : EWriteError() { FErrno = error; }
};
class EFOpenError : public EStreamError {
public:
    using EStreamError::EStreamError;
};
class EFCreateError : public EStreamError {
public:
    using EStreamError::EStreamError;
    EFCreateError(const TLangText& text, int error) : EStreamError(text) { FErrno = error; }
};
// Whether a failure is that of a disk with no room left for what was written (a full disk, a
// used-up quota, a file past the size the system allows).
bool IsNoRoomError(const std::exception& e);

enum TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream {
public:
    virtual ~TStream() = default;
    // Reads up to Count bytes, returns how many were read.
    virtual int64_t Read(void* buffer, int64_t count) = 0;
    // Writes up to Count bytes, returns how many were written.
    virtual int64_t Write(const void* buffer, int64_t count) = 0;
    virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
    virtual void SetSize(int64_t size) = 0;

    int64_t Position() { return Seek(0, soCurrent); }
    void SetPosition(int64_t pos) { Seek(pos, soBeginning); }
    int64_t Size();
    // Bytes from the position to the end.
    int64_t Remaining() { return Size() - Position(); }

    void ReadBuffer(void* buffer, int64_t count);        // EReadError when short
    void WriteBuffer(const void* buffer, int64_t count); // EWriteError when short
    // Copies Count bytes from Source's position; Count 0 copies all of Source from its start.
    int64_t CopyFrom(TStream& source, int64_t count);
    // Whether at least Count bytes follow the position.
    virtual bool Holds(int64_t count) { return Remaining() >= count; }
};

class TMemoryStream : public TStream {
public:
    TMemoryStream() = default;
    TMemoryStream(TMemoryStream&& other) noexcept;
    TMemoryStream& operator=(TMemoryStream&& other) noexcept;
    TMemoryStream(const TMemoryStream&) = delete;
    TMemoryStream& operator=(const TMemoryStream&) = delete;
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    void SetSize(int64_t size) override;

    void Clear();
    uint8_t* Memory() { return FData.get(); }
    const uint8_t* Memory() const { return FData.get(); }
    int64_t Size() const { return FSize; }
    void LoadFromStream(TStream& source); // all of Source from its start; position 0
    void SaveToStream(TStream& dest);     // all bytes, at Dest's position
    void LoadFromFile(const std::string& fileName);
    void SaveToFile(const std::string& fileName);

private:
    // Room for at least Size bytes; new room is not cleared. False when memory runs out.
    bool Reserve(int64_t size);

    struct TFree {
        void operator()(uint8_t* p) const { std::free(p); }
    };
    std::unique_ptr<uint8_t, TFree> FData;
    int64_t FSize = 0;
    int64_t FCapacity = 0;
    int64_t FPos = 0;
};

enum TFileMode : unsigned {
    fmOpenRead = 0x0000,
    fmOpenWrite = 0x0001,
    fmOpenReadWrite = 0x0002,
    fmCreate = 0xFF00,
};

// A file on the disk; the name is a code page 1250 path. fmCreate empties or creates the file
// and never writes through a symbolic link in its place.
// Memory for a piece of a TPieceStream, taken from the system and given back to it when freed,
// so that a piece read past frees its memory at once (not only to the allocator's heap).
class TPieceBuffer {
public:
    TPieceBuffer() = default;
    // std::bad_alloc when there is none. Populate makes all of it present at once, for memory
    // that is written whole right away: one call to the system instead of a fault per page.
    explicit TPieceBuffer(int64_t size, bool populate = false);
    ~TPieceBuffer() { reset(); }
    TPieceBuffer(TPieceBuffer&& other) noexcept;
    TPieceBuffer& operator=(TPieceBuffer&& other) noexcept;
    uint8_t* get() const { return FData; }
    void reset();

private:
    uint8_t* FData = nullptr;
    size_t FSize = 0;
};

// Data read once from start to end, held in pieces that are freed as reading passes them: for
// data too large to hold twice. Pieces are added at the end and filled by the caller; seeking
// back before the piece being read raises EReadError, writing is not possible.
// Between BeginFeed and EndFeed the pieces may be added on another thread while the stream is
// read: reading, and asking for the size, wait for the pieces they need or for the end.
class TPieceStream : public TStream {
public:
    // A new piece of Size bytes at the end.
    uint8_t* AddPiece(int64_t size);
    // Data, of which the first Size bytes count, becomes the new piece at the end.
    void AddPiece(TPieceBuffer data, int64_t size);
    // The last piece cut to its first Size bytes.
    void TrimLastPiece(int64_t size);
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void*, int64_t) override { return 0; }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    void SetSize(int64_t) override { throw EWriteError(); }
    bool Holds(int64_t count) override;

    // Pieces come from now on while the stream is read, until EndFeed.
    void BeginFeed();
    // No more pieces come. With a Failure, reading that would need more than is there raises
    // it instead of coming to the end.
    void EndFeed(std::exception_ptr failure = nullptr);
    // The failure EndFeed was given, once it was called.
    std::exception_ptr Failure();
    // The reader stops: the pieces there are freed, and later ones are freed as they come.
    void Abandon();
    // Abandon, and the feeder is told (Stopped) that nothing more it makes is wanted.
    void Stop();
    bool Stopped() const { return FStopped; }
    // The bytes fed so far.
    int64_t Fed();
    // Whether a feeder more than Lead bytes ahead of the reader should wait for it: not once the
    // reader has stopped, nor while it waits for bytes that are not fed yet.
    bool FeederAhead(int64_t lead);
    // OnWait is called every Interval while a read waits for pieces, in the reading thread and
    // outside the stream's lock.
    void SetOnWait(std::function<void()> onWait, std::chrono::milliseconds interval);

private:
    // Waits until Count bytes follow the position or no more come; under FLock.
    void Await(std::unique_lock<std::mutex>& lock, int64_t count);

    struct TPiece {
        TPieceBuffer Data;
        int64_t Start, Size;
    };
    std::vector<TPiece> FPieces; // from FFirst on not yet passed
    size_t FFirst = 0;
    int64_t FSize = 0, FPos = 0;
    int64_t FWanted = 0; // while a read waits: the end of what it waits for
    std::mutex FLock;
    std::condition_variable FMore;
    bool FFeeding = false, FAbandoned = false;
    std::atomic<bool> FStopped{false};
    std::exception_ptr FFailure;
    std::function<void()> FOnWait;
    std::chrono::milliseconds FWaitInterval{0};
};

class TFileStream : public TStream {
public:
    TFileStream(const std::string& fileName, unsigned mode);
    ~TFileStream() override;
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    void SetSize(int64_t size) override;
    const std::string& FileName() const { return FFileName; }
    // Forces written bytes to the disk; false when that fails.
    bool Flush();
    // The system's handle of the open file.
    int Handle() const { return FHandle; }

  private:
    int FHandle = -1;
    std::string FFileName;
};

// A file written whole or not at all, in place of FileName. The bytes go to a temporary file of
// its own in FileName's folder: one without a name where the file system allows it, so a killed
// program leaves nothing behind, else one of a unique name. Commit puts it in FileName's place
// with the mode, and where the user may set it the group, of the file it replaces; a stream
// destroyed without Commit removes what it made. A FileName the user may not write, or whose
// folder the user may not write in, is refused with the reason in the interface's words.
// Failures raise EFCreateError whose text is the system's reason ("No space left on device").
class TReplaceFileStream : public TStream {
  public:
    explicit TReplaceFileStream(const std::string& fileName);
    ~TReplaceFileStream() override;
    TReplaceFileStream(const TReplaceFileStream&) = delete;
    TReplaceFileStream& operator=(const TReplaceFileStream&) = delete;

    int64_t Read(void*, int64_t) override { return 0; }
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    void SetSize(int64_t size) override;
    // Forces the bytes to the disk and puts the file in FileName's place.
    void Commit();
    // The system's reason for the last write that failed; '' when none did.
    std::string WriteError() const;
    int WriteErrno() const { return FWriteErrno; }

    // The English texts of the reasons a FileName is refused: a read-only file, another user's
    // file, a folder the user may not write in.
    static const char* const ReadOnlyText;
    static const char* const OtherUsersText;
    static const char* const NoFolderRightsText;
    // Whether a file without a name is tried first; off, the named way is taken everywhere.
    static bool UseUnnamedFiles;

  private:
    void Discard();

    std::string FPath;   // FileName on the disk
    std::string FFolder; // its folder on the disk
    std::string FTemp;   // the temporary file's name while it has one
    int FHandle = -1;
    int FWriteErrno = 0;
    bool FUnnamed = false;
    static constexpr int64_t kWriteBehind = int64_t(1) << 20;
    int64_t FUnsynced = 0; // bytes written since the disk was last asked to take them
};
