/*
 * Carries IDicomDataSet calls between a caller and a surrogate process. The proxy builds each
 * request with Writer: a Method code, then the call's arguments in a fixed order. The stub reads
 * them back with Reader in that same order, calls the real data set, and answers with a status,
 * the error text of a failed call and, only on success, the results. A reply may also carry one
 * descriptor of shared memory for pixels or pictures. Values travel as their raw in-memory bytes,
 * and the proxy keeps what the surrogate tells it across calls: the Known answers from the last
 * load, the buffers it mapped, the picture area and why the surrogate ended.
 */
#include "dicomcomponent/marshalling.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/com/shared_memory.h"

namespace qx::dicom {
namespace {

// Each value is the first byte of a request and picks the stub's case in StubCall::Run.
enum class Method : std::uint8_t {
  kLoadFromFile = 1,
  kGetTagValue,
  kSaveToFile,
  kGetPixelArray,
  kCreateIcon,
  kTagExists,
  kCreateDIBFast,
  kPrepareDIB,
  kSavePixelDataToFile,
  kCompareFiles,
};

class Writer {
 public:
  template <typename T>
  Writer& Put(T value) {
    // Copies the object's bytes as they lie in memory, so only plain values fit. A Method takes
    // one byte, since that is its underlying type.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&value);
    bytes_.insert(bytes_.end(), bytes, bytes + sizeof value);
    return *this;
  }
  // A text that may be missing (a null pointer stays null on the other side).
  Writer& Text(const char* text) {
    // A null and an empty text differ on the wire: a 0 byte, versus a 1 byte followed by length 0.
    Put<std::uint8_t>(text != nullptr);
    if (text != nullptr) {
      const std::size_t length = std::strlen(text);
      Put<std::uint32_t>(static_cast<std::uint32_t>(length));
      bytes_.insert(bytes_.end(), text, text + length);
    }
    return *this;
  }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  template <typename T>
  T Get() {
    T value{};
    Take(&value, sizeof value);
    return value;
  }
  std::optional<std::string> Text() {
    // The presence byte comes first, then the length, and Take throws when fewer bytes than the
    // length remain.
    if (Get<std::uint8_t>() == 0) return std::nullopt;
    std::string text(Get<std::uint32_t>(), '\0');
    Take(text.data(), text.size());
    return text;
  }

 private:
  void Take(void* out, std::size_t size) {
    // Written as a subtraction so that a huge length taken from a message cannot wrap around the
    // sum. used_ never passes size_, so the subtraction itself cannot underflow.
    if (size > size_ - used_) throw std::runtime_error("Malformed message from the other side of the component");
    std::memcpy(out, data_ + used_, size);
    used_ += size;
  }
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t used_ = 0;
};

// Pictures rendered into the caller's buffer pass through one memory file
// that the surrogate keeps and both sides keep mapped: a new file for every
// picture would cost both sides a page fault for each page. The surrogate
// sends its descriptor only when the caller has not mapped this file yet
// (a new one has a new generation number).
struct PictureArea {
  std::uint64_t generation = 0;  // 0: none
  int fd = -1;
  std::uint8_t* data = nullptr;
  std::size_t size = 0;

  // Map does not store the descriptor. The stub sets fd itself after mapping, while the proxy
  // leaves fd at -1, because Invoke closes the reply descriptor and the mapping outlives that
  // close.
  void Map(int new_fd, std::size_t new_size, std::uint64_t new_generation) {
    Unmap();
    data = com::MapSharedMemory(new_fd, new_size);
    size = new_size;
    generation = new_generation;
  }
  void Unmap() {
    // Resets every field, generation included. The proxy then sends 0, and the stub, whose areas
    // are numbered from 1, hands the descriptor over again.
    com::UnmapSharedMemory(data, size);
    if (fd >= 0) ::close(fd);
    *this = PictureArea{};
  }
};

// Beyond this the mapping is given back after each picture, so that one
// very large picture does not stay in the caller's memory.
constexpr std::size_t kKeptAreaBytes = 16u << 20;

// What every caller asks right after a load, answered with the load: a
// round trip to the surrogate costs more than the question.
constexpr std::uint32_t kRows = DicomTag(0x0028, 0x0010);
constexpr std::uint32_t kColumns = DicomTag(0x0028, 0x0011);
// Each entry is a (tag, flag) pair as TagExists takes it. The proxy answers from its cache only
// for exactly these pairs.
constexpr std::pair<std::uint32_t, std::int32_t> kAskedWhetherPresent[] = {
    {kRows, 0}, {kColumns, 0}, {DicomTag(0x7FE0, 0x0010), 0}, {DicomTag(0x0088, 0x0200), -1}};
constexpr std::uint32_t kAskedForValue[] = {kRows, kColumns};

// Only answers that succeeded are known; anything else is asked.
struct Known {
  // Keyed by (tag, flag), since the same tag may be asked with different flags.
  std::map<std::pair<std::uint32_t, std::int32_t>, std::int16_t> exists;
  std::map<std::uint32_t, std::int32_t> values;

  // Runs in the surrogate right after a successful load. A question that fails leaves its key out,
  // so the proxy asks the surrogate again later.
  static Known Of(IDicomDataSet& ds) {
    Known known;
    for (const auto& [tag, flag] : kAskedWhetherPresent) {
      std::int16_t exists = 0;
      if (DicomSucceeded(ds.TagExists(tag, flag, &exists))) known.exists[{tag, flag}] = exists;
    }
    for (const std::uint32_t tag : kAskedForValue) {
      std::int32_t value = 0;
      if (DicomSucceeded(ds.GetTagValue(tag, &value))) known.values[tag] = value;
    }
    return known;
  }
  // Layout: a count, then tag, flag and int16 answer for each entry; a second count, then tag and
  // int32 value. Read must take them in exactly this order and these widths.
  void Write(Writer& out) const {
    out.Put<std::uint32_t>(static_cast<std::uint32_t>(exists.size()));
    for (const auto& [key, present] : exists) out.Put(key.first).Put(key.second).Put(present);
    out.Put<std::uint32_t>(static_cast<std::uint32_t>(values.size()));
    for (const auto& [tag, value] : values) out.Put(tag).Put(value);
  }
  static Known Read(Reader& in) {
    Known known;
    // The count comes from the message, but each Get throws once the bytes run out, so a false
    // count ends in an exception rather than a read past the message.
    for (auto count = in.Get<std::uint32_t>(); count > 0; --count) {
      const auto tag = in.Get<std::uint32_t>();
      const auto flag = in.Get<std::int32_t>();
      known.exists[{tag, flag}] = in.Get<std::int16_t>();
    }
    for (auto count = in.Get<std::uint32_t>(); count > 0; --count) {
      const auto tag = in.Get<std::uint32_t>();
      known.values[tag] = in.Get<std::int32_t>();
    }
    return known;
  }
};

// ---------------------------------------------------------------- proxy

class DicomDataSetProxy final : public IDicomDataSet {
 public:
  explicit DicomDataSetProxy(com::IChannel* channel) : channel_(channel) {}

  DicomStatus LoadFromFile(const char* path) override {
    // Kept even if the load fails, so that a later crash message names the file.
    file_ = path != nullptr ? path : "";
    // A file that does not load leaves the data set, and so what is known of it.
    return Invoke(Request(Method::kLoadFromFile).Text(path), [&](Reader& reply, int) { known_ = Known::Read(reply); });
  }

  DicomStatus GetTagValue(std::uint32_t tag, std::int32_t* value) override {
    if (value == nullptr) return NoPlace();
    // The cache is used only while the surrogate lives. Once ended_ is set, the call falls through
    // to Invoke and fails with that text. error_ is cleared, as a real call would clear it.
    if (const auto found = known_.values.find(tag); found != known_.values.end() && ended_.empty()) {
      error_.clear();
      *value = found->second;
      return kDicomOk;
    }
    return Invoke(Request(Method::kGetTagValue).Put(tag), [&](Reader& reply, int) { *value = reply.Get<std::int32_t>(); });
  }

  DicomStatus SaveToFile(const char* path, std::int32_t options) override {
    return Invoke(Request(Method::kSaveToFile).Text(path).Put(options));
  }

  DicomStatus GetPixelArray(std::uint8_t** pixels, std::size_t* size) override {
    if (pixels == nullptr || size == nullptr) return NoPlace();
    *pixels = nullptr;
    *size = 0;
    return Invoke(Request(Method::kGetPixelArray), [&](Reader& reply, int fd) {
      // The reply carries the byte count and a descriptor of a fresh shared block. Keep maps it,
      // and the caller gives it back through FreeBuffer.
      const auto bytes = reply.Get<std::uint64_t>();
      *pixels = Keep(fd, bytes);
      *size = bytes;
    });
  }

  DicomStatus CreateIcon(std::int32_t width, std::int32_t height, std::int32_t options) override {
    // Cleared even if the call fails, so every later question goes to the surrogate.
    known_ = Known{};  // the data set changes
    return Invoke(Request(Method::kCreateIcon).Put(width).Put(height).Put(options));
  }

  DicomStatus TagExists(std::uint32_t tag, std::int32_t flag, std::int16_t* exists) override {
    if (exists == nullptr) return NoPlace();
    if (const auto found = known_.exists.find({tag, flag}); found != known_.exists.end() && ended_.empty()) {
      error_.clear();
      *exists = found->second;
      return kDicomOk;
    }
    return Invoke(Request(Method::kTagExists).Put(tag).Put(flag),
                  [&](Reader& reply, int) { *exists = reply.Get<std::int16_t>(); });
  }

  DicomStatus CreateDIBFast(std::uint8_t** buffer, std::size_t buffer_size, std::uint32_t frame,
                            std::int32_t bits_per_pixel, std::int32_t bottom_up, std::int32_t padded,
                            std::size_t* count) override {
    if (buffer == nullptr || count == nullptr) return NoPlace();
    *count = 0;
    // With a caller's buffer, the picture is copied out of the shared picture area. Without one, a
    // fresh shared block is handed out, as in GetPixelArray.
    const bool callers = *buffer != nullptr;
    Writer request = Request(Method::kCreateDIBFast);
    request.Put<std::uint8_t>(callers).Put<std::uint64_t>(buffer_size).Put(frame).Put(bits_per_pixel).Put(bottom_up).Put(padded);
    // Tells the stub which area this proxy already has mapped, so that the descriptor is sent only
    // for a new one.
    request.Put<std::uint64_t>(area_.generation);
    return Invoke(request, [&](Reader& reply, int fd) {
      const auto bytes = reply.Get<std::uint64_t>();
      // A zero count means nothing was rendered; *count stays 0 and nothing more is read.
      if (bytes == 0) return;
      if (!callers) {
        *buffer = Keep(fd, bytes);
      } else {
        const auto generation = reply.Get<std::uint64_t>();
        const auto area_size = reply.Get<std::uint64_t>();
        // A descriptor comes only with an area new to this proxy, and then the old mapping is
        // replaced. Without one, the area mapped earlier must carry the same generation, or the
        // check below throws.
        if (fd >= 0) area_.Map(fd, area_size, generation);
        if (bytes > buffer_size || bytes > area_.size || generation != area_.generation) {
          throw std::runtime_error("The component's picture does not fit the buffer");
        }
        std::memcpy(*buffer, area_.data, bytes);
        // Example: a 20 MiB area is unmapped here and generation drops to 0, so the next call
        // makes the stub send the descriptor again.
        if (area_.size > kKeptAreaBytes) area_.Unmap();
      }
      *count = bytes;
    });
  }

  // This component renders in CreateDIBFast and has nothing to ready: no
  // reason to ask the surrogate (a dead one is still reported).
  DicomStatus PrepareDIB(std::int32_t) override {
    // Mirrors Invoke's behaviour on a dead surrogate without sending anything.
    error_ = ended_;
    return ended_.empty() ? kDicomOk : kDicomFail;
  }

  DicomStatus SavePixelDataToFile(const char* path, std::int32_t options) override {
    return Invoke(Request(Method::kSavePixelDataToFile).Text(path).Put(options));
  }

  DicomStatus CompareFiles(const char* original, const char* rewritten, std::int32_t options) override {
    return Invoke(Request(Method::kCompareFiles).Text(original).Text(rewritten).Put(options));
  }

  void FreeBuffer(std::uint8_t* buffer) override {
    // Only pointers handed out by Keep are unmapped; any other pointer, null included, is ignored.
    const auto found = mapped_.find(buffer);
    if (found == mapped_.end()) return;
    com::UnmapSharedMemory(found->first, found->second);
    mapped_.erase(found);
  }

  const char* ErrorDescription() override { return error_.c_str(); }

  // The destructor is private, so Release is the only way to end a proxy, and the channel goes
  // with it.
  void Release() override {
    channel_->Release();
    delete this;
  }

 private:
  ~DicomDataSetProxy() {
    // Unmaps buffers the caller never gave back, then the picture area.
    for (const auto& [data, size] : mapped_) com::UnmapSharedMemory(data, size);
    area_.Unmap();
  }

  static Writer Request(Method method) {
    Writer request;
    request.Put(method);
    return request;
  }

  DicomStatus NoPlace() {
    error_ = "No place given for the result";
    return kDicomFail;
  }

  std::uint8_t* Keep(int fd, std::size_t size) {
    std::uint8_t* data = com::MapSharedMemory(fd, size);
    if (data != nullptr) mapped_.emplace(data, size);
    return data;
  }

  template <typename Read = void (*)(Reader&, int)>
  DicomStatus Invoke(const Writer& request, Read read = [](Reader&, int) {}) {
    error_.clear();
    if (!ended_.empty()) {
      error_ = ended_;
      return kDicomFail;
    }
    if (!channel_->Call(request.bytes().data(), request.bytes().size(), -1)) {
      ended_ = "The DICOM component ended" + (file_.empty() ? std::string() : " while reading " + file_) + ": " +
               channel_->FailureText();
      error_ = ended_;
      return kDicomFail;
    }
    // Taken before parsing so it is closed on every path, including a malformed reply that throws.
    const int fd = channel_->TakeReplyFd();
    try {
      Reader reply(channel_->Reply(), channel_->ReplySize());
      const auto status = reply.Get<std::int32_t>();
      // A failed status carries the surrogate's error text; a successful one carries an empty
      // text.
      error_ = reply.Text().value_or("");
      if (DicomSucceeded(status)) read(reply, fd);
      if (fd >= 0) ::close(fd);
      return status;
    } catch (const std::exception& error) {
      if (fd >= 0) ::close(fd);
      error_ = error.what();
      return kDicomFail;
    }
  }

  com::IChannel* channel_;
  std::string file_;   // the file last loaded, named when the surrogate ends
  std::string ended_;  // why the surrogate ended; every later call fails with it
  std::string error_;
  std::map<std::uint8_t*, std::size_t> mapped_;  // buffers handed out, until FreeBuffer
  PictureArea area_;
  Known known_;
};

// ----------------------------------------------------------------- stub

class StubCall {
 public:
  StubCall(IDicomDataSet& data_set, com::IStubReply& reply) : ds_(data_set), reply_(reply) {}

  // Results are appended only for a successful status, matching Invoke, which reads them only
  // then.
  void Answer(DicomStatus status, const Writer& results = Writer(), int fd = -1) {
    Writer message;
    message.Put(static_cast<std::int32_t>(status)).Text(DicomSucceeded(status) ? "" : ds_.ErrorDescription());
    std::vector<std::uint8_t> bytes = message.bytes();
    if (DicomSucceeded(status)) bytes.insert(bytes.end(), results.bytes().begin(), results.bytes().end());
    reply_.SetReply(bytes.data(), bytes.size());
    if (fd >= 0) reply_.SetReplyFd(fd);
  }

  // A buffer the component allocated goes into shared memory and back to it.
  int Share(std::uint8_t* data, std::size_t size) {
    const int fd = com::CreateSharedMemory(size);
    std::uint8_t* shared = com::MapSharedMemory(fd, size);
    if (size > 0) std::memcpy(shared, data, size);
    com::UnmapSharedMemory(shared, size);
    ds_.FreeBuffer(data);
    return fd;
  }

  void Run(Reader& request) {
    switch (request.Get<Method>()) {
      case Method::kLoadFromFile: {
        const std::optional<std::string> path = request.Text();
        const DicomStatus status = ds_.LoadFromFile(path ? path->c_str() : nullptr);
        Writer known;
        // A failed load answers without results, so the proxy keeps its earlier Known.
        if (DicomSucceeded(status)) Known::Of(ds_).Write(known);
        return Answer(status, known);
      }
      case Method::kGetTagValue: {
        std::int32_t value = 0;
        const DicomStatus status = ds_.GetTagValue(request.Get<std::uint32_t>(), &value);
        // The value is sent even on failure, but Answer drops it then.
        return Answer(status, Writer().Put(value));
      }
      case Method::kSaveToFile: {
        const std::optional<std::string> path = request.Text();
        return Answer(ds_.SaveToFile(path ? path->c_str() : nullptr, request.Get<std::int32_t>()));
      }
      case Method::kGetPixelArray: {
        std::uint8_t* pixels = nullptr;
        std::size_t size = 0;
        const DicomStatus status = ds_.GetPixelArray(&pixels, &size);
        if (!DicomSucceeded(status)) {
          // Freed on failure as well, in case the component allocated before failing.
          ds_.FreeBuffer(pixels);
          return Answer(status);
        }
        const int fd = Share(pixels, size);
        return Answer(status, Writer().Put<std::uint64_t>(size), fd);
      }
      case Method::kCreateIcon: {
        // Arguments are read into locals one by one because the evaluation order of function
        // arguments is unspecified. Only the last Get may stand inside the call.
        const auto width = request.Get<std::int32_t>();
        const auto height = request.Get<std::int32_t>();
        return Answer(ds_.CreateIcon(width, height, request.Get<std::int32_t>()));
      }
      case Method::kTagExists: {
        const auto tag = request.Get<std::uint32_t>();
        std::int16_t exists = 0;
        const DicomStatus status = ds_.TagExists(tag, request.Get<std::int32_t>(), &exists);
        return Answer(status, Writer().Put(exists));
      }
      case Method::kCreateDIBFast:
        return CreateDIBFast(request);
      case Method::kPrepareDIB:
        return Answer(ds_.PrepareDIB(request.Get<std::int32_t>()));
      case Method::kSavePixelDataToFile: {
        const std::optional<std::string> path = request.Text();
        return Answer(ds_.SavePixelDataToFile(path ? path->c_str() : nullptr, request.Get<std::int32_t>()));
      }
      case Method::kCompareFiles: {
        const std::optional<std::string> original = request.Text();
        const std::optional<std::string> rewritten = request.Text();
        return Answer(ds_.CompareFiles(original ? original->c_str() : nullptr,
                                       rewritten ? rewritten->c_str() : nullptr, request.Get<std::int32_t>()));
      }
    }
    // Reached only for a Method value no case matches. InvokeDicomDataSetStub turns the exception
    // into a kDicomFail reply.
    throw std::runtime_error("Unknown call");
  }

 private:
  void CreateDIBFast(Reader& request) {
    // Must read the fields in the order the proxy wrote them: caller flag, size, frame, bits,
    // bottom_up, padded, and then generation.
    const bool callers = request.Get<std::uint8_t>() != 0;
    const auto buffer_size = request.Get<std::uint64_t>();
    const auto frame = request.Get<std::uint32_t>();
    const auto bits = request.Get<std::int32_t>();
    const auto bottom_up = request.Get<std::int32_t>();
    const auto padded = request.Get<std::int32_t>();
    std::size_t count = 0;
    if (!callers) {
      std::uint8_t* buffer = nullptr;
      const DicomStatus status = ds_.CreateDIBFast(&buffer, 0, frame, bits, bottom_up, padded, &count);
      if (!DicomSucceeded(status) || buffer == nullptr) {
        ds_.FreeBuffer(buffer);
        return Answer(status, Writer().Put<std::uint64_t>(0));
      }
      const int fd = Share(buffer, count);
      return Answer(status, Writer().Put<std::uint64_t>(count), fd);
    }
    // The caller's buffer stands for the surrogate's picture area, which the
    // component fills where it stands.
    const auto callers_generation = request.Get<std::uint64_t>();
    PictureArea& area = SurrogateArea();
    // The area is remade when it is smaller than the caller's buffer, or larger than both that
    // buffer and 16 MiB. Example: a 4 MiB area serves a 3 MiB request, while a 40 MiB area gives
    // way to a 3 MiB one.
    if (area.size < buffer_size || area.size > std::max<std::size_t>(buffer_size, kKeptAreaBytes)) {
      area.Unmap();
      const int fd = com::CreateSharedMemory(buffer_size);
      try {
        // Each new area gets a number never used before, starting at 1, so 0 keeps meaning none.
        area.Map(fd, buffer_size, ++last_generation_);
      } catch (...) {
        ::close(fd);
        throw;
      }
      area.fd = fd;
    }
    std::uint8_t* target = area.data;
    // target points into the area, so the component renders straight into the shared memory.
    const DicomStatus status = ds_.CreateDIBFast(&target, buffer_size, frame, bits, bottom_up, padded, &count);
    if (!DicomSucceeded(status) || count == 0) return Answer(status, Writer().Put<std::uint64_t>(0));
    int fd = -1;
    if (callers_generation != area.generation) {
      // A duplicate goes into the reply so that area.fd stays open for later hand-overs.
      fd = ::dup(area.fd);
      if (fd < 0) throw std::runtime_error("Cannot hand the picture over");
    }
    // The proxy reads count, generation and area size in this order.
    Answer(status, Writer().Put<std::uint64_t>(count).Put(area.generation).Put<std::uint64_t>(area.size), fd);
  }

  // One instance at a time lives in a surrogate, so one area serves them all.
  static PictureArea& SurrogateArea() {
    static PictureArea area;
    return area;
  }
  // Shared by all calls in the process, so a generation is never reused even after the area is
  // remade.
  static inline std::uint64_t last_generation_ = 0;

  IDicomDataSet& ds_;
  com::IStubReply& reply_;
};

}  // namespace

IDicomDataSet* CreateDicomDataSetProxy(com::IChannel* channel) { return new DicomDataSetProxy(channel); }

void InvokeDicomDataSetStub(IDicomDataSet& data_set, const std::uint8_t* request, std::size_t size,
                            com::IStubReply& reply) {
  StubCall call(data_set, reply);
  try {
    Reader reader(request, size);
    call.Run(reader);
  } catch (const std::exception& error) {
    // The instance is still sound; the call is what failed.
    Writer message;
    // Same shape as a failed Answer: a status and a text with no results, which Invoke reads as a
    // plain failure.
    message.Put(static_cast<std::int32_t>(kDicomFail)).Text(error.what());
    reply.SetReply(message.bytes().data(), message.bytes().size());
  }
}

}  // namespace qx::dicom
