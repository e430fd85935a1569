// The exported entry, the static blocks the host reads at start-up, and the
// registration handler that fills the 187-slot engine vector.  Loading the
// library initialises nothing; mcn_main only stores the HostContext.
#include "entry/module.h"

#include <string.h>

#include "dataset/dataset.h"
#include "entry/slot_table.h"
#include "host/services.h"
#include "library/libref.h"

namespace zuv {
namespace {

const char kNotice[] = "zuvio602 storage engine for fixed-record member files";

int32_t register_handler(void* unused, RegistrationRecord* record) {
  return engine_register(unused, record);
}

const ModuleDescriptor kModuleDescriptor = {
    {0x00, 0x00, 0xff, 0xff}, 1024, 1024, "zuvio602", register_handler, 2, 9683, 0x02419ec1u, 15,
};

const ImageInformation kImageInformation = {
    "ZUV_Image_Information=",
    0xb0bdebedu,
    8,
    "9.02",
    "9.02.01M0P020508",
    "Oct 21 2008",
    kImageInformation.modules,
    kNotice,
    "001",
    {&kModuleDescriptor, nullptr},
    {},
};

// Little-endian (offset, width, value) fields; every other byte is zero.
struct CharacteristicsField {
  int offset;
  int width;
  uint32_t value;
};
constexpr CharacteristicsField kCharacteristicsFields[] = {
    {0, 2, 31},           {2, 2, 7},    {4, 2, 0},  {6, 2, 1},  {8, 2, 11},
    {10, 2, 31},          {12, 2, 503}, {14, 2, 3}, {16, 4, 1}, {26, 2, 260},
    {36, 4, 4096},        {46, 2, 200}, {48, 4, 2}, {52, 4, 8}, {56, 4, 32767},
    {60, 4, 0x7fffffffu}, {84, 4, 1},
};

struct Characteristics {
  uint8_t bytes[ENGINE_CHARACTERISTICS_SIZE];
  constexpr Characteristics() : bytes() {
    for (const auto& field : kCharacteristicsFields) {
      for (int i = 0; i < field.width; ++i) {
        bytes[field.offset + i] = static_cast<uint8_t>(field.value >> (8 * i));
      }
    }
  }
};
constexpr Characteristics kCharacteristics;

// The tag stands immediately before slot 0, in every build.
struct VectorBlock {
  alignas(void*) char tag_area[sizeof(void*)];
  void* slots[ENGINE_VECTOR_SLOTS];
};
static_assert(offsetof(VectorBlock, slots) == sizeof(void*), "tag right before slot 0");
VectorBlock g_vector;

char* vector_tag() {
  return g_vector.tag_area + sizeof(void*) - 4;
}

}  // namespace

const ImageInformation* image_information() {
  return &kImageInformation;
}
const uint8_t* engine_characteristics() {
  return kCharacteristics.bytes;
}

StatusCode engine_noop() {
  return ST_OK;
}

int32_t engine_register(void* /*unused*/, RegistrationRecord* record) {
  record->vector_tag = vector_tag();
  memcpy(vector_tag(), ENGINE_VECTOR_TAG, 4);
  libref_list_reset();
  open_datasets_reset();
  fill_engine_vector(g_vector.slots);
  record->vector = g_vector.slots;
  record->characteristics = kCharacteristics.bytes;
  *record->result = 0;
  return static_cast<int32_t>(ST_OK);
}

}  // namespace zuv

extern "C" const void* mcn_main(void* host_context, int32_t /*unused*/) {
  zuv::host_attach(static_cast<HostContext*>(host_context));
  return zuv::image_information();
}
