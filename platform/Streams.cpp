// The byte streams: the memory stream and the file stream.
#include "Streams.h"

#include "CodePage.h"
#include "Files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>

int64_t TStream::Size() {
    // The size comes from seeking to the end and back, so it works for any stream that can seek,
    // and the position is left where it was.
    const int64_t pos = Seek(0, soCurrent);
    const int64_t end = Seek(0, soEnd);
    Seek(pos, soBeginning);
    return end;
}

void TStream::ReadBuffer(void* buffer, int64_t count) {
    // A count of zero succeeds without calling Read. A short read, such as one at the end of the
    // data, raises.
    if (count < 0 || (count != 0 && Read(buffer, count) != count)) throw EReadError();
}

void TStream::WriteBuffer(const void* buffer, int64_t count) {
    // errno is cleared first, so the exception carries the errno of this write, or zero when the
    // stream failed without setting one.
    errno = 0;
    if (count < 0 || (count != 0 && Write(buffer, count) != count)) throw EWriteError(errno);
}

bool IsNoRoomError(const std::exception& e) {
    const auto* s = dynamic_cast<const EStreamError*>(&e);
    // A full disk, a full quota and a file beyond its size limit all count as having no room.
    return s && (s->Errno() == ENOSPC || s->Errno() == EDQUOT || s->Errno() == EFBIG);
}

int64_t TStream::CopyFrom(TStream& source, int64_t count) {
    // A count of zero means the whole source, copied from its start.
    if (count == 0) {
        source.SetPosition(0);
        count = source.Size();
    }
    const int64_t total = count;
    // The buffer holds at most 64 KiB, so 100000 bytes are copied as 65536 and then 34464. A
    // source that runs short raises through ReadBuffer.
    std::vector<uint8_t> buf(static_cast<size_t>(std::min<int64_t>(count, 1 << 16)));
    while (count > 0) {
        const int64_t n = std::min<int64_t>(count, static_cast<int64_t>(buf.size()));
        source.ReadBuffer(buf.data(), n);
        WriteBuffer(buf.data(), n);
        count -= n;
    }
    return total;
}

TMemoryStream::TMemoryStream(TMemoryStream&& o) noexcept
    : FData(std::move(o.FData)), FSize(o.FSize), FCapacity(o.FCapacity), FPos(o.FPos) {
    // The moved-from stream is left empty and still usable.
    o.FSize = o.FCapacity = o.FPos = 0;
}

TMemoryStream& TMemoryStream::operator=(TMemoryStream&& o) noexcept {
    if (this != &o) {
        FData = std::move(o.FData);
        FSize = o.FSize;
        FCapacity = o.FCapacity;
        FPos = o.FPos;
        o.FSize = o.FCapacity = o.FPos = 0;
    }
    return *this;
}

bool TMemoryStream::Reserve(int64_t size) {
    if (size <= FCapacity) return true;
    // Requests above this limit are refused, so the grown capacity still fits in a size_t.
    if (size > int64_t(PTRDIFF_MAX) / 2) return false;
    // Growing by half again keeps appends cheap; realloc can often move large blocks by
    // remapping them instead of copying.
    const int64_t capacity = std::max<int64_t>({size, FCapacity + FCapacity / 2, 4096});
    void* p = std::realloc(FData.get(), size_t(capacity));
    // On failure the old block and its contents stay as they were.
    if (!p) return false;
    // realloc has already freed or reused the old block, so the pointer is released rather than
    // reset; a reset would free it a second time.
    FData.release();
    FData.reset(static_cast<uint8_t*>(p));
    FCapacity = capacity;
    return true;
}

int64_t TMemoryStream::Read(void* buffer, int64_t count) {
    // At or past the end nothing is read, which callers take as the end of the data.
    if (count <= 0 || FPos >= FSize) return 0;
    const int64_t n = std::min(count, FSize - FPos);
    std::memcpy(buffer, FData.get() + FPos, static_cast<size_t>(n));
    FPos += n;
    return n;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
    if (count <= 0) return 0;
    const int64_t end = FPos + count;
    if (end > FSize) {
        // A failed growth writes nothing and returns 0, which WriteBuffer turns into an exception.
        if (!Reserve(end)) return 0;
        // A gap left by seeking past the end reads as zeros.
        if (FPos > FSize) std::memset(FData.get() + FSize, 0, size_t(FPos - FSize));
        // For example, with size 10 and position 20, writing five bytes zeroes bytes 10 to 19 and
        // makes the size 25.
        FSize = end;
    }
    std::memcpy(FData.get() + FPos, buffer, static_cast<size_t>(count));
    FPos = end;
    return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
    int64_t base = 0;
    if (origin == soCurrent) base = FPos;
    else if (origin == soEnd) base = FSize;
    // The position never goes below zero but may pass the end; the gap is filled only by a later
    // Write.
    FPos = std::max<int64_t>(0, base + offset);
    return FPos;
}

void TMemoryStream::SetSize(int64_t size) {
    if (size < 0) size = 0;
    if (size > FSize) {
        if (!Reserve(size)) throw EWriteError();
        // Growth is zero-filled. Shrinking keeps the memory and pulls a position that lies beyond
        // the new end back to it.
        std::memset(FData.get() + FSize, 0, size_t(size - FSize));
    }
    FSize = size;
    if (FPos > size) FPos = size;
}

void TMemoryStream::Clear() {
    // Unlike SetSize(0), this also gives the memory back.
    FData.reset();
    FSize = FCapacity = FPos = 0;
}

void TMemoryStream::LoadFromStream(TStream& source) {
    // The whole source is read from its start, whatever its position, and replaces the contents.
    // The position ends at 0.
    source.SetPosition(0);
    const int64_t n = source.Size();
    if (!Reserve(n)) throw EWriteError();
    source.ReadBuffer(FData.get(), n);
    FSize = n;
    FPos = 0;
}

// All FSize bytes are written, whatever this stream's own position, starting at the destination's
// current position.
void TMemoryStream::SaveToStream(TStream& dest) { dest.WriteBuffer(FData.get(), FSize); }

void TMemoryStream::LoadFromFile(const std::string& fileName) {
    TFileStream f(fileName, fmOpenRead);
    LoadFromStream(f);
}

void TMemoryStream::SaveToFile(const std::string& fileName) {
    TFileStream f(fileName, fmCreate);
    SaveToStream(f);
}

TFileStream::TFileStream(const std::string& fileName, unsigned mode) : FFileName(fileName) {
    if (mode == fmCreate) {
        FHandle = OpenNewFile(fileName);
        if (FHandle < 0) {
            // errno is saved before the message is built, since the calls that build it may change
            // errno.
            const int error = errno;
            throw EFCreateError(TLangText("511", "Cannot create file \"%s\". %s",
                                          {fileName, SystemErrorText(error)}),
                                error);
        }
        return;
    }
    int flags = O_RDONLY;
    // The low two bits of the mode choose the access.
    if ((mode & 3) == fmOpenWrite) flags = O_WRONLY;
    else if ((mode & 3) == fmOpenReadWrite) flags = O_RDWR;
    // Only a regular file: a named pipe or a device left under a file's name would hold the
    // program in the open or the reads for ever.
    FHandle = OpenRegularFile(fileName, flags);
    if (FHandle < 0)
        throw EFOpenError(
            TLangText("512", "Cannot open file \"%s\". %s", {fileName, SystemErrorText(errno)}));
}

TFileStream::~TFileStream() {
    if (FHandle >= 0) ::close(FHandle);
}

int64_t TFileStream::Read(void* buffer, int64_t count) {
    int64_t done = 0;
    auto* p = static_cast<uint8_t*>(buffer);
    while (done < count) {
        // A call interrupted by a signal is repeated. End of file or any other error ends the
        // loop, and the count so far is returned for ReadBuffer to judge.
        ssize_t n = ::read(FHandle, p + done, static_cast<size_t>(count - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += n;
    }
    return done;
}

int64_t TFileStream::Write(const void* buffer, int64_t count) {
    int64_t done = 0;
    auto* p = static_cast<const uint8_t*>(buffer);
    while (done < count) {
        ssize_t n = ::write(FHandle, p + done, static_cast<size_t>(count - done));
        if (n < 0 && errno == EINTR) continue;
        // As in Read, a signal repeats the call, and a stalled or failed write returns the bytes
        // written so far.
        if (n <= 0) break;
        done += n;
    }
    return done;
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
    int whence = origin == soBeginning ? SEEK_SET : (origin == soCurrent ? SEEK_CUR : SEEK_END);
    off_t r = ::lseek(FHandle, offset, whence);
    // After a failed seek the position is unchanged, and that position is what is returned.
    if (r < 0) r = ::lseek(FHandle, 0, SEEK_CUR);
    return r;
}

void TFileStream::SetSize(int64_t size) {
    // Shrinking pulls a position beyond the new end back to it.
    if (::ftruncate(FHandle, size) != 0) throw EWriteError();
    if (Position() > size) Seek(size, soBeginning);
}

// Returns whether fsync reported the data as on the disk.
bool TFileStream::Flush() { return ::fsync(FHandle) == 0; }

// ---- TPieceStream -------------------------------------------------------------------------

// Under the address sanitizer pieces come from the allocator, whose bounds it checks.
#if defined(__SANITIZE_ADDRESS__)
#define VIMBRA_PIECES_FROM_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang reports the sanitizer through __has_feature instead of __SANITIZE_ADDRESS__.
#define VIMBRA_PIECES_FROM_HEAP 1
#endif
#endif

TPieceBuffer::TPieceBuffer(int64_t size, bool populate) {
    // A size of zero or less leaves an empty buffer that owns no memory.
    if (size <= 0) return;
#ifdef VIMBRA_PIECES_FROM_HEAP
    FData = new uint8_t[size_t(size)];
    FSize = size_t(size);
    return;
#endif
    // Private anonymous pages come from the system zeroed. MAP_POPULATE makes the pages at once
    // instead of on first touch.
    const int flags = MAP_PRIVATE | MAP_ANONYMOUS | (populate ? MAP_POPULATE : 0);
    void* p = mmap(nullptr, size_t(size), PROT_READ | PROT_WRITE, flags, -1, 0);
    // A failed mapping raises std::bad_alloc, as new would.
    if (p == MAP_FAILED) throw std::bad_alloc();
    FData = static_cast<uint8_t*>(p);
    FSize = size_t(size);
}

TPieceBuffer::TPieceBuffer(TPieceBuffer&& other) noexcept
    : FData(std::exchange(other.FData, nullptr)), FSize(std::exchange(other.FSize, 0)) {}

TPieceBuffer& TPieceBuffer::operator=(TPieceBuffer&& other) noexcept {
    if (this != &other) {
        reset();
        FData = std::exchange(other.FData, nullptr);
        FSize = std::exchange(other.FSize, 0);
    }
    return *this;
}

void TPieceBuffer::reset() {
#ifdef VIMBRA_PIECES_FROM_HEAP
    // The memory is freed the same way the constructor got it: delete[] under the sanitizer,
    // munmap otherwise.
    delete[] FData;
#else
    if (FData) munmap(FData, FSize);
#endif
    FData = nullptr;
    FSize = 0;
}

uint8_t* TPieceStream::AddPiece(int64_t size) {
    // The memory is allocated before the lock is taken, so other threads are not held up by it.
    // The returned pointer stays valid while the piece is kept, because moving a piece moves only
    // its handle.
    TPieceBuffer data(size);
    uint8_t* p = data.get();
    // Pieces dropped from an abandoned stream go into gone and are freed when the function
    // returns, after the lock is released.
    std::vector<TPiece> gone;
    {
        std::lock_guard<std::mutex> lock(FLock);
        if (FAbandoned) // only the piece being filled is kept
            for (; FFirst < FPieces.size(); ++FFirst)
                gone.push_back(std::move(FPieces[FFirst]));
        // Each piece records its start in the whole stream, which is the total fed before it, so a
        // read at FPos finds its piece by Start and Size.
        FPieces.push_back({std::move(data), FSize, size});
        FSize += size;
    }
    FMore.notify_one();
    return p;
}

void TPieceStream::AddPiece(TPieceBuffer data, int64_t size) {
    {
        std::lock_guard<std::mutex> lock(FLock);
        // Even when the stream is abandoned, FSize grows, so Fed still reports how much was
        // produced.
        if (!FAbandoned) FPieces.push_back({std::move(data), FSize, size});
        FSize += size;
    }
    FMore.notify_one();
    // An abandoned stream's piece is freed here, outside the lock.
}

void TPieceStream::TrimLastPiece(int64_t size) {
    std::lock_guard<std::mutex> lock(FLock);
    if (FPieces.empty()) return;
    TPiece& last = FPieces.back();
    // For example, trimming a 65536-byte last piece to 1000 lowers FSize by 64536. The clamp lets
    // a piece only shrink, and never below zero.
    FSize -= last.Size - std::clamp<int64_t>(size, 0, last.Size);
    last.Size = std::clamp<int64_t>(size, 0, last.Size);
}

void TPieceStream::Await(std::unique_lock<std::mutex>& lock, int64_t count) {
    // A waiter is released when feeding has ended or when count bytes lie beyond the position.
    const auto ready = [&] { return !FFeeding || FSize - FPos >= count; };
    // FWanted is the absolute offset the reader waits for, capped so that FPos plus count cannot
    // overflow. Position 100 and count 50 give 150, and Seek's INT64_MAX gives INT64_MAX.
    FWanted = count > INT64_MAX - FPos ? INT64_MAX : FPos + count;
    if (!FOnWait) {
        FMore.wait(lock, ready);
    } else {
        while (!FMore.wait_for(lock, FWaitInterval, ready)) {
            // The callback is copied and run without the lock, so the feeder can add pieces and
            // SetOnWait can replace it meanwhile. It runs once for each interval that passes
            // without the wait being satisfied.
            const std::function<void()> onWait = FOnWait;
            lock.unlock();
            onWait();
            lock.lock();
        }
    }
    // Zero means that no reader is waiting, which FeederAhead relies on.
    FWanted = 0;
    // A feed failure is raised only when it leaves the read short; bytes fed before the failure
    // can still be read.
    if (FFailure && FSize - FPos < count) std::rethrow_exception(FFailure);
}

int64_t TPieceStream::Read(void* buffer, int64_t count) {
    auto* out = static_cast<uint8_t*>(buffer);
    int64_t done = 0;
    std::unique_lock<std::mutex> lock(FLock);
    Await(lock, count);
    // Pieces are visited from FFirst. Entries are never erased from FPieces, so indices stay put
    // and FFirst only grows.
    while (done < count && FPos < FSize) {
        TPiece& p = FPieces[FFirst];
        if (FPos >= p.Start + p.Size) { // passed: its memory goes, outside the lock
            TPieceBuffer gone = std::move(p.Data);
            ++FFirst;
            lock.unlock();
            gone.reset();
            lock.lock();
            continue;
        }
        // A position before the first kept piece, reached by seeking back, can no longer be read.
        if (FPos < p.Start) throw EReadError();
        // At most the rest of this piece is copied, and the loop then moves on to the next one.
        const int64_t n = std::min(count - done, p.Start + p.Size - FPos);
        // Only the reader frees pieces, and adding one moves no piece's memory.
        const uint8_t* from = p.Data.get() + (FPos - p.Start);
        lock.unlock();
        std::memcpy(out + done, from, size_t(n));
        lock.lock();
        done += n;
        FPos += n;
    }
    // Fewer than count bytes come back only when feeding ended first.
    return done;
}

int64_t TPieceStream::Seek(int64_t offset, TSeekOrigin origin) {
    std::unique_lock<std::mutex> lock(FLock);
    // Seeking from the end waits until the feed has finished, since INT64_MAX bytes are never
    // available, so FSize is final.
    if (origin == soEnd) Await(lock, INT64_MAX);
    const int64_t base = origin == soBeginning ? 0 : origin == soCurrent ? FPos : FSize;
    const int64_t target = std::max<int64_t>(0, base + offset);
    // A target before the first kept piece's start points into freed memory and raises. A target
    // past the end is allowed.
    if (FFirst < FPieces.size() && target < FPieces[FFirst].Start) throw EReadError();
    FPos = target;
    return FPos;
}

bool TPieceStream::Holds(int64_t count) {
    std::unique_lock<std::mutex> lock(FLock);
    Await(lock, count);
    // This waits as a read would, then reports whether count bytes are there without consuming
    // them.
    return FSize - FPos >= count;
}

void TPieceStream::BeginFeed() {
    std::lock_guard<std::mutex> lock(FLock);
    FFeeding = true;
}

void TPieceStream::EndFeed(std::exception_ptr failure) {
    {
        std::lock_guard<std::mutex> lock(FLock);
        // A null failure means the feed finished normally.
        FFeeding = false;
        FFailure = std::move(failure);
    }
    // Every waiter is woken and ends its wait, because feeding is over.
    FMore.notify_all();
}

std::exception_ptr TPieceStream::Failure() {
    std::lock_guard<std::mutex> lock(FLock);
    return FFailure;
}

void TPieceStream::Stop() {
    FStopped = true;
    Abandon();
}

int64_t TPieceStream::Fed() {
    std::lock_guard<std::mutex> lock(FLock);
    return FSize;
}

bool TPieceStream::FeederAhead(int64_t lead) {
    std::lock_guard<std::mutex> lock(FLock);
    // True when the feeder may pause: the stream is not abandoned, more than lead bytes are
    // unread, and no reader waits beyond what has been fed. With 10 MB fed, 2 MB read and a lead
    // of 4 MB, 8 MB are ahead, so this holds unless a reader wants more than 10 MB.
    return !FAbandoned && FSize - FPos > lead && FWanted <= FSize;
}

void TPieceStream::SetOnWait(std::function<void()> onWait, std::chrono::milliseconds interval) {
    std::lock_guard<std::mutex> lock(FLock);
    FOnWait = std::move(onWait);
    FWaitInterval = interval;
}

void TPieceStream::Abandon() {
    // gone is declared before the lock, so the lock is released first and the pieces' memory is
    // freed afterwards, outside it.
    std::vector<TPiece> gone;
    std::lock_guard<std::mutex> lock(FLock);
    FAbandoned = true;
    // Every kept piece is dropped, and later AddPiece calls keep at most the piece being filled.
    for (; FFirst < FPieces.size(); ++FFirst)
        gone.push_back(std::move(FPieces[FFirst]));
}

// ---- TReplaceFileStream -------------------------------------------------------------------

const char* const TReplaceFileStream::ReadOnlyText = "The file is read-only";
const char* const TReplaceFileStream::OtherUsersText = "The file belongs to another user";
const char* const TReplaceFileStream::NoFolderRightsText =
    "You have no permission to write in the file's folder";
// When false, the constructor always uses a named temporary file instead of an unnamed one.
bool TReplaceFileStream::UseUnnamedFiles = true;

namespace {
[[noreturn]] void CreateFailed(int err) {
    throw EFCreateError(SystemErrorText(err), err);
}

// The mode a new file gets: every read and write bit the user's file creation mask leaves.
mode_t NewFileMode() {
    // The mask is read from /proc because umask() cannot be read without setting it, and 022 is
    // used when no Umask line is found. For example, Umask 0027 gives 0666 & ~027 = 0640.
    mode_t mask = 022;
    if (FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f))
            if (std::strncmp(line, "Umask:", 6) == 0)
                mask = mode_t(std::strtoul(line + 6, nullptr, 8));
        std::fclose(f);
    }
    return 0666 & ~mask;
}

// A fresh name in Folder for a temporary file: ".VimbraTale-", six random characters and ".tmp".
// The caller makes sure that no entry has it.
std::string TempName(const std::string& folder) {
    static const char chars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    uint8_t bytes[6];
    // When the system gives no entropy, rand() fills the bytes instead.
    if (::getentropy(bytes, sizeof bytes) != 0)
        for (uint8_t& b : bytes)
            b = uint8_t(std::rand());
    std::string name = folder + "/.VimbraTale-";
    for (uint8_t b : bytes)
        name += chars[b % (sizeof chars - 1)];
    return name + ".tmp";
}
} // namespace

TReplaceFileStream::TReplaceFileStream(const std::string& fileName) : FPath(CpToUtf8(fileName)) {
    const size_t slash = FPath.rfind('/');
    // The folder is the part before the last slash: "f" gives ".", "/f" gives "/" and "a/b" gives
    // "a".
    FFolder = slash == std::string::npos ? "." : slash == 0 ? "/" : FPath.substr(0, slash);
    struct stat old {};
    const bool replaces = ::stat(FPath.c_str(), &old) == 0;
    // A missing file means a new one; any other failure to look the file up is raised.
    if (!replaces && errno != ENOENT) CreateFailed(errno);
    if (replaces) {
        if (S_ISDIR(old.st_mode)) CreateFailed(EISDIR);
        // Another user's file may not be replaced by this one: in a folder shared by all (the
        // sticky mark) only its owner may, and elsewhere only who may write it. The
        // administrator may replace it.
        const uid_t me = ::geteuid();
        struct stat folder {};
        // sticky is true only for a sticky folder that this user does not own.
        const bool sticky = ::stat(FFolder.c_str(), &folder) == 0 && (folder.st_mode & S_ISVTX) &&
                            folder.st_uid != me;
        // AT_EACCESS makes the check use the effective user and group, the same ones the open will
        // use.
        const bool writable = ::faccessat(AT_FDCWD, FPath.c_str(), W_OK, AT_EACCESS) == 0;
        const int writeErr = writable ? 0 : errno;
        if (me != 0 && old.st_uid != me && (sticky || writeErr == EACCES))
            throw EFCreateError(TLangText("534c", OtherUsersText));
        // No write permission at all is the read-only mark, which binds even the administrator.
        if ((old.st_mode & 0222) == 0 || writeErr == EACCES)
            throw EFCreateError(TLangText("534b", ReadOnlyText));
        // A write check that failed for another reason, such as a read-only file system, is raised
        // with the system's text.
        if (writeErr != 0) CreateFailed(writeErr);
    }
    // The new file is made in the folder and given the name there.
    if (::faccessat(AT_FDCWD, FFolder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
        // Missing write or search rights on the folder get their own message; any other failure
        // gets the system's text.
        if (errno == EACCES) throw EFCreateError(TLangText("534d", NoFolderRightsText));
        CreateFailed(errno);
    }
    // The unnamed file is given its name through /proc at the end.
    if (UseUnnamedFiles && ::access("/proc/self/fd", X_OK) == 0) {
        // O_TMPFILE makes a file with no name in the folder. Where that fails, FHandle stays
        // negative and the named path below is used.
        FHandle = ::open(FFolder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        FUnnamed = FHandle >= 0;
    }
    if (FHandle < 0) {
        // A fresh random name is tried up to 100 times while the name already exists. O_EXCL and
        // O_NOFOLLOW stop an existing entry or link from being opened instead, and any failure
        // other than an existing name ends the loop at once.
        for (int tries = 0; FHandle < 0 && tries < 100; ++tries) {
            FTemp = TempName(FFolder);
            FHandle =
                ::open(FTemp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (FHandle < 0 && errno != EEXIST) break;
        }
        if (FHandle < 0) {
            const int err = errno;
            // FTemp is cleared so that Discard does not unlink a name this stream never made.
            FTemp.clear();
            CreateFailed(err);
        }
    }
    // Changing the group may clear mode bits, so the mode comes after it.
    if (replaces) (void)!::fchown(FHandle, uid_t(-1), old.st_gid);
    // A replacement takes the old permission bits, without set-id or sticky bits, and a new file
    // takes NewFileMode. Until this point the file was 0600, so no one else could open it.
    if (::fchmod(FHandle, replaces ? old.st_mode & 0777 : NewFileMode()) != 0) {
        const int err = errno;
        // Discard closes the handle and removes a named temporary file, so no stray file is left.
        Discard();
        CreateFailed(err);
    }
}

TReplaceFileStream::~TReplaceFileStream() {
    // A stream destroyed without Commit leaves the old file untouched.
    Discard();
}

void TReplaceFileStream::Discard() {
    if (FHandle >= 0) ::close(FHandle);
    FHandle = -1;
    if (!FTemp.empty()) ::unlink(FTemp.c_str());
    FTemp.clear();
}

int64_t TReplaceFileStream::Write(const void* buffer, int64_t count) {
    int64_t done = 0;
    auto* p = static_cast<const uint8_t*>(buffer);
    while (done < count) {
        const ssize_t n = ::write(FHandle, p + done, static_cast<size_t>(count - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that returns zero bytes is recorded as no space. The error is kept for
            // WriteError, and the short count goes back for WriteBuffer to raise.
            FWriteErrno = n < 0 ? errno : ENOSPC;
            break;
        }
        done += n;
    }
    // The disk gets the bytes while more are made: Commit's wait is then for the last ones.
    FUnsynced += done;
    if (FUnsynced >= kWriteBehind) {
        ::sync_file_range(FHandle, 0, 0, SYNC_FILE_RANGE_WRITE);
        FUnsynced = 0;
    }
    return done;
}

int64_t TReplaceFileStream::Seek(int64_t offset, TSeekOrigin origin) {
    const int whence = origin == soBeginning ? SEEK_SET : origin == soCurrent ? SEEK_CUR : SEEK_END;
    off_t r = ::lseek(FHandle, offset, whence);
    if (r < 0) r = ::lseek(FHandle, 0, SEEK_CUR);
    return r;
}

void TReplaceFileStream::SetSize(int64_t size) {
    if (::ftruncate(FHandle, size) != 0) {
        FWriteErrno = errno;
        throw EWriteError();
    }
    if (Position() > size) Seek(size, soBeginning);
}

std::string TReplaceFileStream::WriteError() const {
    // Returns the system's text for the recorded error, or empty when no write failed.
    return FWriteErrno ? std::strerror(FWriteErrno) : std::string();
}

void TReplaceFileStream::Commit() {
    // Each failure discards the new file before raising, so the old file stays in place.
    const auto fail = [this](int err) {
        Discard();
        CreateFailed(err);
    };
    if (FHandle < 0) fail(EBADF);
    // The data must be on the disk before the name changes; otherwise a crash could leave the name
    // on an empty or partial file.
    if (::fsync(FHandle) != 0) fail(errno);
    // The old file, held open while its name goes to the new one, is let go on a thread of its
    // own: giving back the disk space of a large file takes a while.
    struct TOldFile {
        int Handle = -1;
        // This destructor also runs when fail raises, so the old handle is let go on every way out
        // of Commit.
        ~TOldFile() {
            if (Handle < 0) return;
            try {
                // When no thread can be started, the handle is closed here instead.
                std::thread([h = Handle] { ::close(h); }).detach();
            } catch (const std::system_error&) {
                ::close(Handle);
            }
        }
    } old;
    // O_NONBLOCK and O_NOFOLLOW keep the open from waiting on a pipe or following a link, and only
    // a regular file is kept open.
    old.Handle = ::open(FPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat oldStat {};
    if (old.Handle >= 0 && (::fstat(old.Handle, &oldStat) != 0 || !S_ISREG(oldStat.st_mode))) {
        ::close(old.Handle);
        old.Handle = -1;
    }
    if (FUnnamed) {
        const std::string self = "/proc/self/fd/" + std::to_string(FHandle);
        // The unnamed file gets its name by linking its /proc entry. AT_SYMLINK_FOLLOW makes
        // linkat link the file itself rather than the /proc link.
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, FPath.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            if (errno != EEXIST) fail(errno);
            // A link cannot replace a name: the file gets a unique name first, which then
            // replaces the old one.
            for (int tries = 0; FTemp.empty(); ++tries) {
                const std::string temp = TempName(FFolder);
                if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) ==
                    0)
                    FTemp = temp;
                else if (errno != EEXIST || tries >= 100)
                    fail(errno);
            }
        }
    }
    // A named temporary, or an unnamed file linked under a temporary name, is renamed over the old
    // name in one step. An unnamed file linked straight to the path has no FTemp and skips this.
    if (!FTemp.empty() && ::rename(FTemp.c_str(), FPath.c_str()) != 0) fail(errno);
    // FTemp is cleared at once so that a later Discard does not unlink the file that now has the
    // path's name.
    FTemp.clear();
    ::close(FHandle); // the bytes are on the disk already
    // The handle is set to -1 so that the destructor's Discard has nothing left to close.
    FHandle = -1;
    // The new name itself reaches the disk with its folder.
    const int folder = ::open(FFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder that cannot be opened is skipped; the file itself is already synced.
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
}
