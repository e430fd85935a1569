// Fuzz target: call sequences.  The input is a program of data-set calls and
// member-file calls on two records and two members, in any order, with any
// flags, counts, offsets and dispositions, as a host that keeps to the records'
// rules but not to the calling order would make them.  No sequence may crash
// the engine, touch memory outside a block, or leave anything allocated or open.
#include <stdint.h>
#include <string.h>

#include <array>
#include <deque>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "fuzz/fuzz_session.h"

namespace {

using namespace table_client;
namespace fs = std::filesystem;

constexpr const char* kLibref = "CALLS";
constexpr size_t kMaxCalls = 96;
constexpr const char* kNames[] = {"A", "B"};

// Reads the program's bytes; past the end every value is 0.
class Program {
 public:
  Program(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool done() const { return at_ >= size_; }
  uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  int32_t int32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(byte()) << (8 * i);
    return static_cast<int32_t>(v);
  }
  int64_t int64() {
    const uint64_t low = static_cast<uint32_t>(int32());
    return static_cast<int64_t>(low | static_cast<uint64_t>(static_cast<uint32_t>(int32())) << 32);
  }
  // A small number most of the time, any number sometimes.
  int64_t number() {
    const uint8_t kind = byte();
    if (kind < 200) return kind % 12 - 1;
    if (kind < 230) return int32();
    return int64();
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// What a host keeps for one open data set: the records the engine fills and
// the arrays that must outlive it.
struct HostSide {
  OpenDataSet ds;
  // Every array handed to read descriptors, kept whole: the engine keeps the
  // last one registered and releases the records in it.
  std::deque<std::vector<VariableSummary>> summaries;
  std::deque<std::vector<VariableRecord*>> records;
  std::vector<VariableRecord> written;
  std::vector<VariableRecord*> written_pointers;
  // Each host record in a block of exactly its size.
  std::array<zuvhost::ExactRecord<HostVariableDescriptor>, 4> descriptors;
  std::array<HostVariableDescriptor*, 4> descriptor_pointers{};
  zuvhost::ExactRecord<ObservationLocator> locator_in;
  zuvhost::ExactRecord<ObservationLocator> locator_out;

  explicit HostSide(const Session& session) : ds(session) {
    static const char kText[] = "NAMETEXTLABEL OF THE VARIABLE AND MORE";
    for (size_t i = 0; i < descriptors.size(); ++i) {
      HostVariableDescriptor& d = *descriptors[i];
      d.name = kText;
      d.label = kText;
      d.name_length = 4;
      d.label_length = 30;
      d.format_name = kText;
      d.input_format_name = kText;
      d.number = static_cast<int32_t>(i + 1);
      descriptor_pointers[i] = descriptors[i].get();
    }
    ds.record.descriptors = descriptor_pointers.data();
  }
  bool attached() const { return ds.record.dataset != nullptr; }
  // After a close the host drops its record, as the rules ask.
  void forget() {
    ds.record = OpenMemberRecord{};
    ds.opened = false;
    ds.record.descriptors = descriptor_pointers.data();
  }
};

struct Target {
  Session session;
  std::string dir;
  std::vector<uint8_t> seed_member;
  fuzz::Baseline baseline;
  fuzz::StrictCalls strict{session, dir};

  Target() : dir(fuzz::scratch_directory("calls")) {
    zuvhost_fix_clock(session.host(), fuzz::kSeedClock);
    if (is_failure(session.assign(kLibref, dir))) fuzz::wrong("assign");
    if (!create_dataset(session, kLibref, "A", make_table(5, 6)).all_as_needed()) {
      fuzz::wrong("the starting member");
    }
    std::ifstream in(dir + "/a.zsd", std::ios::binary);
    seed_member.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    baseline = fuzz::Baseline::of(session.host());
  }

  // Every input starts from member A as created and no member B.
  void reset_library() {
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(dir, ignored))
      fs::remove(entry.path(), ignored);
    std::ofstream out(dir + "/a.zsd", std::ios::binary);
    out.write(reinterpret_cast<const char*>(seed_member.data()),
              static_cast<std::streamsize>(seed_member.size()));
  }
};

Target& target() {
  return fuzz::persistent_target<Target>();
}

uint32_t open_flags(uint8_t b) {
  static const uint32_t kModes[] = {OPEN_INPUT, OPEN_OUTPUT, OPEN_UPDATE, 0, 3, 0xb};
  uint32_t flags = kModes[b % 6];
  if (b & 0x40) flags |= OPEN_UNBUFFERED;
  if (b & 0x80) flags |= OPEN_EXCLUSIVE;
  return flags;
}

int32_t request_kind(uint8_t b) {
  static const int32_t kKinds[] = {1, 2, 3, 4, 5, 7, 9, 11, 102, 0, -1, 6};
  return kKinds[b % 12];
}

void write_descriptors(Session& s, HostSide& h, Program& p) {
  int32_t count = p.byte() % 7;
  const uint8_t odd = p.byte();
  if (odd == 255) count = 32768;
  if (odd == 254) count = -1;
  const size_t made = count > 0 && count <= 6 ? static_cast<size_t>(count) : 0;
  std::vector<Variable> variables;
  int32_t sum = 0;
  for (size_t i = 0; i < made; ++i) {
    const int16_t length = static_cast<int16_t>(p.byte() % 2 == 0 ? p.byte() % 40 : p.int32());
    variables.push_back({"V" + std::to_string(i), length, static_cast<uint8_t>(1 + i % 2)});
    sum += length;
  }
  if (p.byte() & 1) sum += static_cast<int8_t>(p.byte());
  h.written = variable_records(variables);
  h.written_pointers.clear();
  for (VariableRecord& r : h.written) h.written_pointers.push_back(&r);
  // Only as many records as there are: the count may claim more, and the
  // engine must refuse those counts before it reads the array.
  if (count > 0 && static_cast<size_t>(count) > made) return;
  s.call<SLOT_DESCRIPTORS_WRITE>(&h.ds.record, h.written_pointers.data(), count, &sum);
}

// The arrays hold as many items as the data set has variables now, as the
// host learns from information code 1 (the open-member record's count is set
// only by opens for input and update).
void read_descriptors(Session& s, HostSide& h) {
  AttributeRecord attributes;
  memset(&attributes, 0, sizeof attributes);
  s.call<SLOT_DATASET_INFORMATION>(&h.ds.record, INFO_ATTRIBUTES, &attributes);
  const int32_t count = attributes.variable_count;
  if (count < 0 || count > 32767) return;
  h.summaries.emplace_back(static_cast<size_t>(count), VariableSummary{});
  h.records.emplace_back(static_cast<size_t>(count), nullptr);
  s.call<SLOT_DESCRIPTORS_READ>(&h.ds.record, h.summaries.back().data(), h.records.back().data());
}

ObservationRequest observation(HostSide& h, Program& p) {
  const int32_t kind = request_kind(p.byte());
  const uint32_t flags = p.byte() % 4;
  ObservationRequest request = h.ds.observation(kind, flags);
  request.number = p.number();
  h.locator_in->kind = p.byte() % 11;
  h.locator_in->value = p.byte() % 2 ? static_cast<int32_t>(p.number()) : p.int32();
  request.locator_in = h.locator_in.get();
  request.locator_out = h.locator_out.get();
  return request;
}

// The size of each information code's answer (or of what it reads); codes
// without one get a block of no bytes.
size_t answer_size(uint32_t code) {
  switch (code) {
    case INFO_ATTRIBUTES:
    case INFO_SET_ATTRIBUTES:
      return sizeof(AttributeRecord);
    case INFO_OBSERVATION_COUNT:
    case INFO_DELETED_COUNT:
    case INFO_RECORD_LENGTH:
    case INFO_CONSTANT_8:
    case INFO_CONSTANT_1:
    case INFO_CONSTANT_0:
      return sizeof(int32_t);
    case INFO_CREATED:
    case INFO_MODIFIED:
      return sizeof(double);
    case INFO_HOST_ATTRIBUTE:
    case INFO_SET_HOST_ATTRIBUTE:
    case INFO_ENGINE_IDENTIFIER:
      return 8;
    case INFO_LABEL:
    case INFO_SET_LABEL:
      return LABEL_WIDTH;
    case INFO_CONSTANT_2:
    case INFO_CONSTANT_2B:
      return sizeof(int16_t);
    case INFO_OBSERVATION_BUFFER:
      return sizeof(void*);
    default:
      return 0;
  }
}

void information(Session& s, HostSide& h, Program& p) {
  const uint32_t code = p.byte() % 47;
  const size_t size = answer_size(code);
  zuvhost::ExactBytes buffer(size);
  uint8_t* bytes = static_cast<uint8_t*>(buffer.get());
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7);
  s.call<SLOT_DATASET_INFORMATION>(&h.ds.record, code, buffer.get());
}

void member_request(Session& s, Program& p) {
  MemberIdentification id = member(kLibref, kNames[p.byte() % 2]);
  if (p.byte() % 2 == 0) {
    DeleteRequest request = {&id};
    s.call<SLOT_MEMBER_DELETE>(nullptr, &request);
  } else {
    MemberIdentification to = member(kLibref, kNames[p.byte() % 2]);
    RenameRequest request = {&id, &to};
    s.call<SLOT_MEMBER_RENAME>(s.instance(), &request);
  }
}

void close(Session& s, HostSide& h, int32_t disposition) {
  s.call<SLOT_DATASET_CLOSE>(&h.ds.record, disposition);
  h.forget();
}

// One call of the program on data set h.
void call(Session& s, HostSide& h, Program& p, uint8_t op) {
  if (!h.attached() && op != 0 && op != 18) return;  // a host calls nothing on a record it lacks
  switch (op) {
    case 0: {
      if (h.attached()) return;
      // Each byte in its own statement: the order of a call's arguments is the
      // compiler's, and a program must mean the same under every compiler.
      const char* name = kNames[p.byte() % 2];
      const uint32_t flags = open_flags(p.byte());
      const std::string label(p.byte() % 50, 'L');
      StepLog log;
      open_dataset(log, h.ds, member(kLibref, name), flags, label);
      return;
    }
    case 1: {
      static const int32_t kDispositions[] = {0, CLOSE_DELETE, CLOSE_ABANDON};
      return close(s, h, kDispositions[p.byte() % 3]);
    }
    case 2:
      return write_descriptors(s, h, p);
    case 3:
      s.call<SLOT_OBSERVATION_BUFFER_ALLOCATE>(&h.ds.record);
      return;
    case 4:
      return read_descriptors(s, h);
    case 5: {
      int32_t length = 0;
      s.call<SLOT_OBSERVATIONS_BEGIN>(&h.ds.record, &length);
      return;
    }
    case 6: {
      ObservationRequest r = observation(h, p);
      s.call<SLOT_OBSERVATION_READ>(&r);
      return;
    }
    case 7: {
      ObservationRequest r = observation(h, p);
      s.call<SLOT_OBSERVATION_POSITION>(&r);
      return;
    }
    case 8: {
      ObservationRequest r = observation(h, p);
      if (p.byte() % 2) {
        s.call<SLOT_OBSERVATION_APPEND>(&r);
      } else {
        s.call<SLOT_OBSERVATION_APPEND_48>(&r);
      }
      return;
    }
    case 9: {
      ObservationRequest r = observation(h, p);
      s.call<SLOT_OBSERVATION_REWRITE>(&r);
      return;
    }
    case 10:
      s.call<SLOT_OBSERVATION_DELETE>(&h.ds.record);
      return;
    case 11: {
      ObservationRequest r = observation(h, p);
      s.call<SLOT_OBSERVATION_NOTE>(&r);
      return;
    }
    case 12: {
      ObservationRequest r = observation(h, p);
      s.call<SLOT_OBSERVATION_POINT>(&r);
      return;
    }
    case 13:
      return information(s, h, p);
    case 14:
      s.call<SLOT_DATASET_CHANGE_MODE>(&h.ds.record, open_flags(p.byte()));
      return;
    case 15:
      s.call<SLOT_DATASET_REWRITE_HEADER>(&h.ds.record);
      return;
    case 16:
      if (p.byte() % 2) {
        s.call<SLOT_DESCRIPTORS_RELEASE>(&h.ds.record);
      } else {
        s.call<SLOT_DESCRIPTORS_RELEASE_44>(&h.ds.record);
      }
      return;
    case 17: {
      HostVariableDescriptor& descriptor = *h.descriptors[p.byte() % 4];
      descriptor.number = static_cast<int32_t>(p.number());
      s.call<SLOT_DESCRIPTOR_UPDATE>(&h.ds.record, 1 + p.byte() % 4);
      return;
    }
    default:
      return member_request(s, p);
  }
}

// What a host keeps for a member file it opened through the member-file
// slots: the MemberFile, and whether only a close may follow.
struct RawSide {
  MemberFile* file = nullptr;
  bool close_only = false;  // after ST_REOPEN_FOR_OUTPUT
};

std::vector<uint8_t>& raw_buffer() {
  static std::vector<uint8_t> bytes(70000, 0x5a);
  return bytes;
}

int32_t raw_count(Program& p) {
  static const int32_t kCounts[] = {0,     1,     100,   511,   512,   513, 600,
                                    32766, 32767, 32768, 65535, 70000, -1,  -512};
  return kCounts[p.byte() % 14];
}

double raw_offset(Program& p) {
  static const double kSpecial[] = {0.0,          -1.0,      -0.5,        2147483647.0,
                                    2147483648.0, 1e300,     -1e300,      1.0 / 0.0,
                                    -1.0 / 0.0,   0.0 / 0.0, 4294967296.5};
  const uint8_t b = p.byte();
  if (b < 200) return b * 37.0;
  return kSpecial[b % 11];
}

void raw_close(Session& s, RawSide& r, int32_t disposition) {
  s.call<SLOT_MEMBER_FILE_CLOSE>(r.file, disposition);
  r = RawSide{};
}

// One call of the member-file slots on r.
void raw_call(Session& s, RawSide& r, Program& p) {
  const uint8_t op = p.byte() % 7;
  if (r.file == nullptr && op != 0) return;
  if (r.close_only && op != 1) return;
  switch (op) {
    case 0: {
      if (r.file != nullptr) return;
      static const char* const kTypes[] = {"DATA", "CATALOG", "NOTYPE"};
      const char* name = kNames[p.byte() % 2];
      const char* type = kTypes[p.byte() % 3];
      MemberRequest request =
          zuvhost::member_request(member(kLibref, name, type), open_flags(p.byte()));
      s.call<SLOT_MEMBER_FILE_OPEN>(s.instance(), &r.file, &request);
      return;
    }
    case 1: {
      static const int32_t kDispositions[] = {0, CLOSE_DELETE, CLOSE_ABANDON};
      return raw_close(s, r, kDispositions[p.byte() % 3]);
    }
    case 2:
      s.call<SLOT_MEMBER_FILE_FLUSH>(r.file);
      return;
    case 3: {
      int32_t count = raw_count(p);
      s.call<SLOT_MEMBER_FILE_READ>(r.file, raw_buffer().data(), &count);
      return;
    }
    case 4: {
      int32_t count = raw_count(p);
      s.call<SLOT_MEMBER_FILE_WRITE>(r.file, raw_buffer().data(), &count);
      return;
    }
    case 5:
      s.call<SLOT_MEMBER_FILE_SEEK>(r.file, raw_offset(p));
      return;
    default: {
      const StatusCode status = s.call<SLOT_MEMBER_FILE_REOPEN>(r.file, open_flags(p.byte()));
      // The reopen released the MemberFile, or left only its close.
      if (same_status(status, ST_REOPEN_FAILED)) r = RawSide{};
      if (same_status(status, ST_REOPEN_FOR_OUTPUT)) r.close_only = true;
      return;
    }
  }
}

// Bit 1 of the program's first byte arms one host fault for the input: bits
// 2 and 3 choose it (a failed read, a failed write, a short write, a failed
// seek), bits 4 to 7 the call it hits (1 to 16).  The strict host then sees
// whether a call that met the failure still answered ST_OK.
void arm_fault(ZuvHost* host, uint8_t first) {
  if ((first & 2) == 0) return;
  struct Fault {
    ZuvOperation op;
    ZuvFault kind;
  };
  static const Fault kFaults[] = {{ZUV_OP_READ, ZUV_FAULT_FAIL},
                                  {ZUV_OP_WRITE, ZUV_FAULT_FAIL},
                                  {ZUV_OP_WRITE, ZUV_FAULT_SHORT},
                                  {ZUV_OP_SEEK, ZUV_FAULT_FAIL}};
  const Fault& fault = kFaults[(first >> 2) & 3];
  zuvhost_inject_fault(host, fault.op, 1 + (first >> 4), fault.kind);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Target& t = target();
  Session& s = t.session;
  t.reset_library();
  Program p(data, size);
  const uint8_t first = p.byte();
  zuvhost_set_flag(s.host(), 7, first & 1);
  arm_fault(s.host(), first);
  std::array<HostSide, 2> sides = {HostSide(s), HostSide(s)};
  std::array<RawSide, 2> raw;
  // ZUV_FUZZ_TRACE set: each call and the data blocks live after it.
  const bool trace = getenv("ZUV_FUZZ_TRACE") != nullptr;
  for (size_t i = 0; i < kMaxCalls && !p.done(); ++i) {
    const size_t side = p.byte() % 4;
    if (side >= 2) {
      raw_call(s, raw[side - 2], p);
      continue;
    }
    const uint8_t op = p.byte() % 19;
    call(s, sides[side], p, op);
    if (trace) {
      fprintf(stderr, "side %zu op %u: attached %d, data blocks %lld\n", side, op,
              sides[side].attached(),
              static_cast<long long>(zuvhost_live_blocks(s.host(), ZUV_DATA_ALLOCATOR)));
    }
  }
  for (HostSide& h : sides) {
    if (h.attached()) close(s, h, 0);
  }
  for (RawSide& r : raw) {
    if (r.file != nullptr) raw_close(s, r, 0);
  }
  zuvhost_clear_faults(s.host());
  fuzz::require_nothing_left(s.host(), t.baseline, "a call sequence");
  zuvhost_clear_messages(s.host());
  return 0;
}
