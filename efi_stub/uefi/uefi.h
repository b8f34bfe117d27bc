// The EFI stub's own view of the UEFI interfaces: base types, status values, the system table, the
// boot and runtime services tables, the memory descriptor, and the protocols of the console and the
// loaded image. Layouts are those of 32-bit ARM; the 32-bit host used by the tests must match them,
// so every 64-bit field carries an explicit 8-byte alignment (i386 would only give it 4).
//
// Calling convention: UEFI on 32-bit ARM uses the plain procedure call standard, so EFIAPI is
// empty and firmware services are called directly through the table slots. The i386 host keeps
// its default (cdecl), which is what the fake firmware of the tests is compiled with as well.
//
// Prototypes take `const EFI_GUID *` where the firmware only reads the GUID; that is the same
// call on the wire and lets the stub pass its constant GUIDs without casts.
#ifndef TOVRA_EFI_STUB_UEFI_H
#define TOVRA_EFI_STUB_UEFI_H

#include <stddef.h>
#include <stdint.h>

#define EFIAPI

// Initialised data of the EFI stub: it runs before the GOT is fixed up, so every global it owns is
// initialised data in a section of its own, which the linker script sorts by name behind the GOT.
// `name` is the suffix after ".data.stub.", e.g. STUB_DATA("8_stub_settings").
#define STUB_DATA(name) __attribute__((section(".data.stub." name)))

// Base types ------------------------------------------------------------------------------------

typedef uint8_t BOOLEAN;
typedef int8_t INT8;
typedef uint8_t UINT8;
typedef int16_t INT16;
typedef uint16_t UINT16;
typedef int32_t INT32;
typedef uint32_t UINT32;
typedef int64_t INT64;
typedef uint64_t UINT64;
// UINTN is as wide as a pointer, so pool sizes, page counts, map keys and status values are 32-bit
// here, while physical addresses stay 64-bit. Don't mix the two widths behind a pointer: a service
// that writes an EFI_PHYSICAL_ADDRESS stores 8 bytes.
typedef uintptr_t UINTN;
typedef intptr_t INTN;
typedef char CHAR8;
typedef char16_t CHAR16;
typedef void VOID;

// A 64-bit field of a firmware structure: 8-byte aligned as on ARM, also on the i386 host.
#define EFI_ALIGN64 alignas(8)

typedef UINTN EFI_STATUS;
typedef void *EFI_HANDLE;
typedef void *EFI_EVENT;
typedef UINTN EFI_TPL;
// 64-bit even though pointers have 32 bits. A uint32_t address must be widened before it is
// passed, as place_kernel does for FreePages, and an address the firmware writes back needs a
// 64-bit variable to land in.
typedef UINT64 EFI_PHYSICAL_ADDRESS;
typedef UINT64 EFI_VIRTUAL_ADDRESS;

// The offsets checked below count 4 bytes for each pointer slot. A 64-bit build would double those
// slots, so it stops here with a readable message.
static_assert(sizeof(void *) == 4, "the EFI stub and its host tests are 32-bit");
static_assert(sizeof(UINTN) == 4 && sizeof(CHAR16) == 2);

// The first three fields are integers in native byte order, and Data4 is a plain byte sequence. In
// text form the last two groups both belong to Data4: for ef79e4aa-3c3d-4989-b902-07a943e550d2 it
// starts with b9, 02, 07.
struct EFI_GUID {
  UINT32 Data1;
  UINT16 Data2;
  UINT16 Data3;
  UINT8 Data4[8];
};
// Alignment 4 matters for arrays of structures that hold a GUID. With 8, EFI_CONFIGURATION_TABLE
// would grow from 20 to 24 bytes and a walk over the firmware's array would go wrong from the
// second entry on.
static_assert(sizeof(EFI_GUID) == 16 && alignof(EFI_GUID) == 4);

// The fields take 4 + 2 + 2 + 8 = 16 bytes with no padding between them, so comparing bytes gives
// the same answer as comparing fields. Both references must name real objects; there is no null
// case.
inline bool guid_equal(const EFI_GUID &a, const EFI_GUID &b) {
  const UINT8 *x = reinterpret_cast<const UINT8 *>(&a);
  const UINT8 *y = reinterpret_cast<const UINT8 *>(&b);
  for (unsigned i = 0; i < sizeof(EFI_GUID); ++i) {
    if (x[i] != y[i]) return false;
  }
  return true;
}

// Status values ---------------------------------------------------------------------------------

#define EFI_ERROR_BIT ((EFI_STATUS)1 << (sizeof(EFI_STATUS) * 8 - 1))
// Sets the top bit on a small code: EFIERR(14) is 0x80000000 | 0xe = 0x8000000e. The cast to
// EFI_STATUS means that these values work in C++ expressions but not in a preprocessor #if.
#define EFIERR(code) (EFI_ERROR_BIT | (EFI_STATUS)(code))
// Looks at the top bit only, so a warning such as status 1 is not an error here. EFI_TRY is
// stricter: it compares with EFI_SUCCESS and would return that same 1 to the caller.
#define EFI_ERROR(status) (((EFI_STATUS)(status) & EFI_ERROR_BIT) != 0)

#define EFI_SUCCESS ((EFI_STATUS)0)
#define EFI_LOAD_ERROR EFIERR(1)
#define EFI_INVALID_PARAMETER EFIERR(2)
#define EFI_UNSUPPORTED EFIERR(3)
#define EFI_BAD_BUFFER_SIZE EFIERR(4)
// For calls with an in/out size, such as GetMemoryMap and LocateHandle, this status is a normal
// answer: the size variable then holds what is needed, and the caller can retry with a larger
// buffer.
#define EFI_BUFFER_TOO_SMALL EFIERR(5)
#define EFI_NOT_READY EFIERR(6)
#define EFI_DEVICE_ERROR EFIERR(7)
#define EFI_WRITE_PROTECTED EFIERR(8)
#define EFI_OUT_OF_RESOURCES EFIERR(9)
#define EFI_VOLUME_CORRUPTED EFIERR(10)
#define EFI_VOLUME_FULL EFIERR(11)
#define EFI_NO_MEDIA EFIERR(12)
#define EFI_MEDIA_CHANGED EFIERR(13)
#define EFI_NOT_FOUND EFIERR(14)
#define EFI_ACCESS_DENIED EFIERR(15)
#define EFI_NO_RESPONSE EFIERR(16)
#define EFI_NO_MAPPING EFIERR(17)
#define EFI_TIMEOUT EFIERR(18)
#define EFI_NOT_STARTED EFIERR(19)
#define EFI_ALREADY_STARTED EFIERR(20)
#define EFI_ABORTED EFIERR(21)
#define EFI_ICMP_ERROR EFIERR(22)
#define EFI_TFTP_ERROR EFIERR(23)
#define EFI_PROTOCOL_ERROR EFIERR(24)
#define EFI_INCOMPATIBLE_VERSION EFIERR(25)
#define EFI_SECURITY_VIOLATION EFIERR(26)
#define EFI_CRC_ERROR EFIERR(27)
#define EFI_END_OF_MEDIA EFIERR(28)
// The codes are not contiguous: 29 and 30 are skipped, so a table indexed by code needs gaps
// there.
#define EFI_END_OF_FILE EFIERR(31)
#define EFI_INVALID_LANGUAGE EFIERR(32)
#define EFI_COMPROMISED_DATA EFIERR(33)

// Spot checks with literal values. They fail if the width of EFI_STATUS changes, because the error
// bit is derived from that width and would move away from bit 31.
static_assert(EFI_LOAD_ERROR == 0x80000001u && EFI_INVALID_PARAMETER == 0x80000002u);
static_assert(EFI_UNSUPPORTED == 0x80000003u && EFI_BUFFER_TOO_SMALL == 0x80000005u);
static_assert(EFI_OUT_OF_RESOURCES == 0x80000009u && EFI_NOT_FOUND == 0x8000000eu);
static_assert(EFI_TIMEOUT == 0x80000012u);

// Inner routines pass any status other than EFI_SUCCESS up unchanged.
#define EFI_TRY(expression)                          \
  do {                                               \
    EFI_STATUS efi_try_status_ = (expression);       \
    if (efi_try_status_ != EFI_SUCCESS) return efi_try_status_; \
  } while (0)

// Enumerations (fixed 32-bit underlying type, as the firmware passes them) ----------------------

enum EFI_MEMORY_TYPE : UINT32 {
  EfiReservedMemoryType = 0,
  EfiLoaderCode = 1,
  // The type of the pool blocks allocated in the option parser and the processor check. Such
  // memory is not reclaimed by the firmware when boot services end; it is left for the kernel to
  // reuse.
  EfiLoaderData = 2,
  // Boot services memory still belongs to the firmware until ExitBootServices succeeds; only after
  // that may it be treated as free.
  EfiBootServicesCode = 3,
  EfiBootServicesData = 4,
  // Runtime code and data must stay intact after the hand-off as well, since runtime services keep
  // executing from them.
  EfiRuntimeServicesCode = 5,
  EfiRuntimeServicesData = 6,
  // The type that stands for free memory in the map. The other types are in use, reserved or not
  // ordinary RAM.
  EfiConventionalMemory = 7,
  EfiUnusableMemory = 8,
  EfiACPIReclaimMemory = 9,
  EfiACPIMemoryNVS = 10,
  EfiMemoryMappedIO = 11,
  EfiMemoryMappedIOPortSpace = 12,
  EfiPalCode = 13,
  EfiPersistentMemory = 14,
  EfiUnacceptedMemoryType = 15,
  // An upper bound for the types listed here, not a type to allocate with.
  EfiMaxMemoryType = 16,
};

enum EFI_ALLOCATE_TYPE : UINT32 {
  // The mode decides how AllocatePages reads *Memory on entry. This one ignores the value,
  // AllocateMaxAddress takes it as the highest address the block may reach, and AllocateAddress
  // takes it as the exact start. For the last two the variable must be set before the call.
  AllocateAnyPages = 0,
  AllocateMaxAddress = 1,
  AllocateAddress = 2,
  MaxAllocateType = 3,
};

enum EFI_LOCATE_SEARCH_TYPE : UINT32 {
  // Selects which argument of a handle search counts: AllHandles uses neither, ByRegisterNotify
  // uses SearchKey, and ByProtocol uses Protocol.
  AllHandles = 0,
  ByRegisterNotify = 1,
  ByProtocol = 2,
};

enum EFI_INTERFACE_TYPE : UINT32 {
  EFI_NATIVE_INTERFACE = 0,
};

enum EFI_TIMER_DELAY : UINT32 {
  TimerCancel = 0,
  TimerPeriodic = 1,
  TimerRelative = 2,
};

enum EFI_RESET_TYPE : UINT32 {
  EfiResetCold = 0,
  EfiResetWarm = 1,
  EfiResetShutdown = 2,
  EfiResetPlatformSpecific = 3,
};

// ARM ABIs with short enums would otherwise store these small values in a single byte. The fixed
// underlying type keeps them at the 32 bits that the firmware reads.
static_assert(sizeof(EFI_MEMORY_TYPE) == 4 && sizeof(EFI_ALLOCATE_TYPE) == 4);

// Event types and task priority levels.
#define EVT_TIMER 0x80000000u
#define EVT_RUNTIME 0x40000000u
#define EVT_NOTIFY_WAIT 0x00000100u
#define EVT_NOTIFY_SIGNAL 0x00000200u
// Already contains EVT_NOTIFY_SIGNAL (0x200 + 0x1), so it is passed as the whole event type and
// not combined with that flag again. The virtual-address-change value below likewise includes
// EVT_RUNTIME and EVT_NOTIFY_SIGNAL.
#define EVT_SIGNAL_EXIT_BOOT_SERVICES 0x00000201u
#define EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE 0x60000202u

// A larger number means a higher priority: notifications at a higher level interrupt code running
// at a lower one. Many services may not be called above a certain level.
#define TPL_APPLICATION 4
#define TPL_CALLBACK 8
#define TPL_NOTIFY 16
#define TPL_HIGH_LEVEL 31

// OpenProtocol attributes.
#define EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL 0x00000001u
#define EFI_OPEN_PROTOCOL_GET_PROTOCOL 0x00000002u
#define EFI_OPEN_PROTOCOL_TEST_PROTOCOL 0x00000004u
#define EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER 0x00000008u
#define EFI_OPEN_PROTOCOL_BY_DRIVER 0x00000010u
#define EFI_OPEN_PROTOCOL_EXCLUSIVE 0x00000020u

// Memory descriptor -----------------------------------------------------------------------------

#define EFI_MEMORY_UC 0x0000000000000001ull
// The cache bits tell which modes a region supports, not which one is active, so several may be
// set at once. The ull suffix gives each mask the full width of Attribute.
#define EFI_MEMORY_WC 0x0000000000000002ull
#define EFI_MEMORY_WT 0x0000000000000004ull
#define EFI_MEMORY_WB 0x0000000000000008ull
#define EFI_MEMORY_UCE 0x0000000000000010ull
#define EFI_MEMORY_WP 0x0000000000001000ull
#define EFI_MEMORY_RP 0x0000000000002000ull
#define EFI_MEMORY_XP 0x0000000000004000ull
#define EFI_MEMORY_NV 0x0000000000008000ull
#define EFI_MEMORY_MORE_RELIABLE 0x0000000000010000ull
#define EFI_MEMORY_RO 0x0000000000020000ull
#define EFI_MEMORY_SP 0x0000000000040000ull
#define EFI_MEMORY_CPU_CRYPTO 0x0000000000080000ull
// Marks a region that runtime services need after the hand-off. It has to be given a virtual
// address if the kernel calls SetVirtualAddressMap.
#define EFI_MEMORY_RUNTIME 0x8000000000000000ull

#define EFI_MEMORY_DESCRIPTOR_VERSION 1
// An unsigned 32-bit constant, so ~(EFI_PAGE_SIZE - 1) is 0xfffff000 and would also clear the
// upper half of a 64-bit address. Widen it before building a mask for an EFI_PHYSICAL_ADDRESS.
#define EFI_PAGE_SIZE 4096u
// Must stay the base-2 logarithm of EFI_PAGE_SIZE. Shifting right drops a partial page: 0x2200000
// bytes give exactly 0x2200 pages, but 5000 bytes give 1 unless they are rounded up first.
#define EFI_PAGE_SHIFT 12

struct EFI_MEMORY_DESCRIPTOR {
  // Walk a fetched map by the descriptor size that GetMemoryMap reports, not by sizeof this
  // structure. Firmware may use a longer stride, and indexing the array directly would then read
  // from the middle of entries.
  UINT32 Type;
  // Four padding bytes come before this field. Without the explicit alignment the i386 host would
  // put it at offset 4 and shrink the structure from 40 to 36 bytes.
  EFI_ALIGN64 EFI_PHYSICAL_ADDRESS PhysicalStart;
  // Filled in by the caller of SetVirtualAddressMap with the address at which the region will be
  // mapped.
  EFI_ALIGN64 EFI_VIRTUAL_ADDRESS VirtualStart;
  // Counts 4 KiB pages, so the region ends just before PhysicalStart + (NumberOfPages <<
  // EFI_PAGE_SHIFT). Do that sum in 64 bits, or a region that reaches 4 GiB wraps to 0.
  EFI_ALIGN64 UINT64 NumberOfPages;
  EFI_ALIGN64 UINT64 Attribute;
};
static_assert(sizeof(EFI_MEMORY_DESCRIPTOR) == 40);
static_assert(offsetof(EFI_MEMORY_DESCRIPTOR, PhysicalStart) == 8);
static_assert(offsetof(EFI_MEMORY_DESCRIPTOR, VirtualStart) == 16);
static_assert(offsetof(EFI_MEMORY_DESCRIPTOR, NumberOfPages) == 24);
static_assert(offsetof(EFI_MEMORY_DESCRIPTOR, Attribute) == 32);

// Shared small structures -----------------------------------------------------------------------

struct EFI_TABLE_HEADER {
  EFI_ALIGN64 UINT64 Signature;
  UINT32 Revision;
  // The size of the whole table that begins with this header, not of these 24 bytes.
  UINT32 HeaderSize;
  // Calculated over HeaderSize bytes with this field taken as zero; a check has to clear it in a
  // copy first.
  UINT32 CRC32;
  UINT32 Reserved;
};
static_assert(sizeof(EFI_TABLE_HEADER) == 24);
static_assert(offsetof(EFI_TABLE_HEADER, Revision) == 8 && offsetof(EFI_TABLE_HEADER, CRC32) == 16);

// "IBI SYST" in memory order, read as a little-endian 64-bit word.
#define EFI_SYSTEM_TABLE_SIGNATURE 0x5453595320494249ull
#define EFI_BOOT_SERVICES_SIGNATURE 0x56524553544f4f42ull
#define EFI_RUNTIME_SERVICES_SIGNATURE 0x56524553544e5552ull

struct EFI_DEVICE_PATH_PROTOCOL {
  UINT8 Type;
  UINT8 SubType;
  // Kept as two bytes, low byte first, because path nodes follow each other without alignment. The
  // length includes this 4-byte header: {0x14, 0x00} puts the next node 20 bytes further on.
  UINT8 Length[2];
};
static_assert(sizeof(EFI_DEVICE_PATH_PROTOCOL) == 4);

struct EFI_TIME {
  UINT16 Year;
  UINT8 Month;
  UINT8 Day;
  UINT8 Hour;
  UINT8 Minute;
  UINT8 Second;
  UINT8 Pad1;
  UINT32 Nanosecond;
  // Signed, since it is an offset in minutes that can lie on either side of UTC.
  INT16 TimeZone;
  UINT8 Daylight;
  UINT8 Pad2;
};
static_assert(sizeof(EFI_TIME) == 16);

struct EFI_TIME_CAPABILITIES {
  UINT32 Resolution;
  UINT32 Accuracy;
  BOOLEAN SetsToZero;
};
static_assert(sizeof(EFI_TIME_CAPABILITIES) == 12);

struct EFI_OPEN_PROTOCOL_INFORMATION_ENTRY {
  EFI_HANDLE AgentHandle;
  EFI_HANDLE ControllerHandle;
  UINT32 Attributes;
  UINT32 OpenCount;
};

struct EFI_CAPSULE_HEADER {
  EFI_GUID CapsuleGuid;
  // Can be larger than this structure; the capsule's payload begins HeaderSize bytes after its
  // start.
  UINT32 HeaderSize;
  UINT32 Flags;
  UINT32 CapsuleImageSize;
};

struct EFI_CONFIGURATION_TABLE {
  EFI_GUID VendorGuid;
  // What this points to is defined by VendorGuid alone. No length is stored here, so a reader has
  // to know the layout that belongs to the GUID.
  VOID *VendorTable;
};
static_assert(sizeof(EFI_CONFIGURATION_TABLE) == 20);
static_assert(offsetof(EFI_CONFIGURATION_TABLE, VendorTable) == 16);

typedef VOID(EFIAPI *EFI_EVENT_NOTIFY)(EFI_EVENT Event, VOID *Context);

// Console protocols -----------------------------------------------------------------------------

struct EFI_INPUT_KEY {
  // Non-zero for keys without a character, such as the arrows; UnicodeChar is zero for those.
  UINT16 ScanCode;
  CHAR16 UnicodeChar;
};

struct EFI_SIMPLE_TEXT_INPUT_PROTOCOL {
  EFI_STATUS(EFIAPI *Reset)(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This, BOOLEAN ExtendedVerification);
  // Does not wait: with no key pending it returns EFI_NOT_READY. To block, pass WaitForKey to
  // WaitForEvent first.
  EFI_STATUS(EFIAPI *ReadKeyStroke)(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This, EFI_INPUT_KEY *Key);
  EFI_EVENT WaitForKey;
};
static_assert(sizeof(EFI_SIMPLE_TEXT_INPUT_PROTOCOL) == 12);

struct SIMPLE_TEXT_OUTPUT_MODE {
  // A count, so valid mode numbers run from 0 to MaxMode - 1.
  INT32 MaxMode;
  INT32 Mode;
  INT32 Attribute;
  INT32 CursorColumn;
  INT32 CursorRow;
  BOOLEAN CursorVisible;
};
static_assert(sizeof(SIMPLE_TEXT_OUTPUT_MODE) == 24);

struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL {
  EFI_STATUS(EFIAPI *Reset)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN ExtendedVerification);
  // Expects a NUL-terminated CHAR16 string, so char text must be widened first. A line feed only
  // moves down; returning to the left edge takes a carriage return as well.
  EFI_STATUS(EFIAPI *OutputString)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, CHAR16 *String);
  EFI_STATUS(EFIAPI *TestString)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, CHAR16 *String);
  EFI_STATUS(EFIAPI *QueryMode)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN ModeNumber, UINTN *Columns,
                                UINTN *Rows);
  EFI_STATUS(EFIAPI *SetMode)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN ModeNumber);
  EFI_STATUS(EFIAPI *SetAttribute)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Attribute);
  EFI_STATUS(EFIAPI *ClearScreen)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This);
  EFI_STATUS(EFIAPI *SetCursorPosition)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Column, UINTN Row);
  EFI_STATUS(EFIAPI *EnableCursor)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN Visible);
  // Maintained by the firmware and only to be read here; changes go through the calls above.
  SIMPLE_TEXT_OUTPUT_MODE *Mode;
};
static_assert(sizeof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL) == 40);
static_assert(offsetof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, OutputString) == 4);

// Boot services ---------------------------------------------------------------------------------

struct EFI_BOOT_SERVICES {
  EFI_TABLE_HEADER Hdr;

  // Task priority.
  EFI_TPL(EFIAPI *RaiseTPL)(EFI_TPL NewTpl);
  // Takes the level that RaiseTPL returned; the two calls must be paired.
  VOID(EFIAPI *RestoreTPL)(EFI_TPL OldTpl);

  // Memory.
  EFI_STATUS(EFIAPI *AllocatePages)(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                    EFI_PHYSICAL_ADDRESS *Memory);
  // Pages is a page count, and Memory must be page aligned. Part of an allocation may be released,
  // which place_kernel relies on to trim both ends of its block. On ARM the 64-bit address fills a
  // register pair, so the prototype's exact types decide where the count is passed.
  EFI_STATUS(EFIAPI *FreePages)(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages);
  // MemoryMapSize is the buffer's size on entry and the map's size on return. Allocating a buffer
  // can itself add descriptors, so a buffer of exactly the reported size may be too small for the
  // next call.
  EFI_STATUS(EFIAPI *GetMemoryMap)(UINTN *MemoryMapSize, EFI_MEMORY_DESCRIPTOR *MemoryMap, UINTN *MapKey,
                                   UINTN *DescriptorSize, UINT32 *DescriptorVersion);
  // The block's contents are undefined, which is why inspect_processor writes all four words of
  // its table. Release it with FreePool, not FreePages.
  EFI_STATUS(EFIAPI *AllocatePool)(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer);
  EFI_STATUS(EFIAPI *FreePool)(VOID *Buffer);

  // Events and timers.
  EFI_STATUS(EFIAPI *CreateEvent)(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                  VOID *NotifyContext, EFI_EVENT *Event);
  // TriggerTime is in units of 100 ns, so 10000000 means one second.
  EFI_STATUS(EFIAPI *SetTimer)(EFI_EVENT Event, EFI_TIMER_DELAY Type, UINT64 TriggerTime);
  // Blocks until one event is signalled and stores its position in *Index. It may only be called
  // at TPL_APPLICATION.
  EFI_STATUS(EFIAPI *WaitForEvent)(UINTN NumberOfEvents, EFI_EVENT *Event, UINTN *Index);
  EFI_STATUS(EFIAPI *SignalEvent)(EFI_EVENT Event);
  EFI_STATUS(EFIAPI *CloseEvent)(EFI_EVENT Event);
  EFI_STATUS(EFIAPI *CheckEvent)(EFI_EVENT Event);

  // Protocol handlers.
  EFI_STATUS(EFIAPI *InstallProtocolInterface)(EFI_HANDLE *Handle, const EFI_GUID *Protocol,
                                               EFI_INTERFACE_TYPE InterfaceType, VOID *Interface);
  EFI_STATUS(EFIAPI *ReinstallProtocolInterface)(EFI_HANDLE Handle, const EFI_GUID *Protocol,
                                                 VOID *OldInterface, VOID *NewInterface);
  EFI_STATUS(EFIAPI *UninstallProtocolInterface)(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID *Interface);
  EFI_STATUS(EFIAPI *HandleProtocol)(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID **Interface);
  // Occupies the slot at offset 92. Dropping it would shift every later service by 4 bytes.
  VOID *Reserved;
  EFI_STATUS(EFIAPI *RegisterProtocolNotify)(const EFI_GUID *Protocol, EFI_EVENT Event, VOID **Registration);
  // BufferSize is in bytes on entry and return, so divide by sizeof(EFI_HANDLE) to get the number
  // of handles.
  EFI_STATUS(EFIAPI *LocateHandle)(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID *Protocol,
                                   VOID *SearchKey, UINTN *BufferSize, EFI_HANDLE *Buffer);
  EFI_STATUS(EFIAPI *LocateDevicePath)(const EFI_GUID *Protocol, EFI_DEVICE_PATH_PROTOCOL **DevicePath,
                                       EFI_HANDLE *Device);
  // Adds an entry, replaces the one with the same GUID, or removes it when Table is null. The
  // firmware keeps the pointer, not a copy, so the memory must outlive the entry;
  // inspect_processor frees its table on the LPAE failure path only once removal succeeded.
  EFI_STATUS(EFIAPI *InstallConfigurationTable)(const EFI_GUID *Guid, VOID *Table);

  // Images.
  EFI_STATUS(EFIAPI *LoadImage)(BOOLEAN BootPolicy, EFI_HANDLE ParentImageHandle,
                                EFI_DEVICE_PATH_PROTOCOL *DevicePath, VOID *SourceBuffer, UINTN SourceSize,
                                EFI_HANDLE *ImageHandle);
  EFI_STATUS(EFIAPI *StartImage)(EFI_HANDLE ImageHandle, UINTN *ExitDataSize, CHAR16 **ExitData);
  EFI_STATUS(EFIAPI *Exit)(EFI_HANDLE ImageHandle, EFI_STATUS ExitStatus, UINTN ExitDataSize, CHAR16 *ExitData);
  EFI_STATUS(EFIAPI *UnloadImage)(EFI_HANDLE ImageHandle);
  // MapKey must come from the newest memory map. Any allocation in between can make it stale, and
  // the call then fails until the map is fetched again. After success no boot service may be
  // called, console output included.
  EFI_STATUS(EFIAPI *ExitBootServices)(EFI_HANDLE ImageHandle, UINTN MapKey);

  // Miscellaneous.
  EFI_STATUS(EFIAPI *GetNextMonotonicCount)(UINT64 *Count);
  EFI_STATUS(EFIAPI *Stall)(UINTN Microseconds);
  // Timeout is in seconds, and 0 turns the watchdog off.
  EFI_STATUS(EFIAPI *SetWatchdogTimer)(UINTN Timeout, UINT64 WatchdogCode, UINTN DataSize,
                                       CHAR16 *WatchdogData);

  // Driver support.
  EFI_STATUS(EFIAPI *ConnectController)(EFI_HANDLE ControllerHandle, EFI_HANDLE *DriverImageHandle,
                                        EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath, BOOLEAN Recursive);
  EFI_STATUS(EFIAPI *DisconnectController)(EFI_HANDLE ControllerHandle, EFI_HANDLE DriverImageHandle,
                                           EFI_HANDLE ChildHandle);

  // Open and close protocol.
  EFI_STATUS(EFIAPI *OpenProtocol)(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID **Interface,
                                   EFI_HANDLE AgentHandle, EFI_HANDLE ControllerHandle, UINT32 Attributes);
  EFI_STATUS(EFIAPI *CloseProtocol)(EFI_HANDLE Handle, const EFI_GUID *Protocol, EFI_HANDLE AgentHandle,
                                    EFI_HANDLE ControllerHandle);
  EFI_STATUS(EFIAPI *OpenProtocolInformation)(EFI_HANDLE Handle, const EFI_GUID *Protocol,
                                              EFI_OPEN_PROTOCOL_INFORMATION_ENTRY **EntryBuffer,
                                              UINTN *EntryCount);

  // Library.
  EFI_STATUS(EFIAPI *ProtocolsPerHandle)(EFI_HANDLE Handle, EFI_GUID ***ProtocolBuffer,
                                         UINTN *ProtocolBufferCount);
  // Unlike LocateHandle, this allocates the buffer itself and reports a number of handles instead
  // of bytes. The caller releases the buffer with FreePool.
  EFI_STATUS(EFIAPI *LocateHandleBuffer)(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID *Protocol,
                                         VOID *SearchKey, UINTN *NoHandles, EFI_HANDLE **Buffer);
  // Gives the first matching interface in the system. The interface stays owned by its provider
  // and must not be freed.
  EFI_STATUS(EFIAPI *LocateProtocol)(const EFI_GUID *Protocol, VOID *Registration, VOID **Interface);
  // The variable arguments are pairs of a GUID pointer and an interface pointer, ended by a null
  // pointer. The compiler can't check them.
  EFI_STATUS(EFIAPI *InstallMultipleProtocolInterfaces)(EFI_HANDLE *Handle, ...);
  EFI_STATUS(EFIAPI *UninstallMultipleProtocolInterfaces)(EFI_HANDLE Handle, ...);

  // 32-bit CRC.
  EFI_STATUS(EFIAPI *CalculateCrc32)(VOID *Data, UINTN DataSize, UINT32 *Crc32);

  // Miscellaneous.
  VOID(EFIAPI *CopyMem)(VOID *Destination, VOID *Source, UINTN Length);
  // Size comes before Value, the reverse of memset's order.
  VOID(EFIAPI *SetMem)(VOID *Buffer, UINTN Size, UINT8 Value);
  EFI_STATUS(EFIAPI *CreateEventEx)(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                    const VOID *NotifyContext, const EFI_GUID *EventGroup, EFI_EVENT *Event);
};
// A 24-byte header and 44 slots make 200 bytes, which puts the last slot, CreateEventEx, at 196.
// The offset checks that follow also catch two swapped groups, which the total size would miss.
static_assert(sizeof(EFI_BOOT_SERVICES) == 24 + 44 * 4);
static_assert(offsetof(EFI_BOOT_SERVICES, RaiseTPL) == 24);
static_assert(offsetof(EFI_BOOT_SERVICES, AllocatePages) == 32);
static_assert(offsetof(EFI_BOOT_SERVICES, FreePages) == 36);
static_assert(offsetof(EFI_BOOT_SERVICES, GetMemoryMap) == 40);
static_assert(offsetof(EFI_BOOT_SERVICES, AllocatePool) == 44);
static_assert(offsetof(EFI_BOOT_SERVICES, FreePool) == 48);
static_assert(offsetof(EFI_BOOT_SERVICES, CreateEvent) == 52);
static_assert(offsetof(EFI_BOOT_SERVICES, CheckEvent) == 72);
static_assert(offsetof(EFI_BOOT_SERVICES, HandleProtocol) == 88);
static_assert(offsetof(EFI_BOOT_SERVICES, LocateHandle) == 100);
static_assert(offsetof(EFI_BOOT_SERVICES, InstallConfigurationTable) == 108);
static_assert(offsetof(EFI_BOOT_SERVICES, ExitBootServices) == 128);
static_assert(offsetof(EFI_BOOT_SERVICES, Stall) == 136);
static_assert(offsetof(EFI_BOOT_SERVICES, OpenProtocol) == 152);
static_assert(offsetof(EFI_BOOT_SERVICES, LocateProtocol) == 172);
static_assert(offsetof(EFI_BOOT_SERVICES, CalculateCrc32) == 184);
static_assert(offsetof(EFI_BOOT_SERVICES, CreateEventEx) == 196);

// Runtime services ------------------------------------------------------------------------------

struct EFI_RUNTIME_SERVICES {
  EFI_TABLE_HEADER Hdr;

  // Time.
  EFI_STATUS(EFIAPI *GetTime)(EFI_TIME *Time, EFI_TIME_CAPABILITIES *Capabilities);
  EFI_STATUS(EFIAPI *SetTime)(EFI_TIME *Time);
  EFI_STATUS(EFIAPI *GetWakeupTime)(BOOLEAN *Enabled, BOOLEAN *Pending, EFI_TIME *Time);
  EFI_STATUS(EFIAPI *SetWakeupTime)(BOOLEAN Enable, EFI_TIME *Time);

  // Virtual memory.
  EFI_STATUS(EFIAPI *SetVirtualAddressMap)(UINTN MemoryMapSize, UINTN DescriptorSize,
                                           UINT32 DescriptorVersion, EFI_MEMORY_DESCRIPTOR *VirtualMap);
  // Changes *Address in place from physical to virtual and is only valid while
  // SetVirtualAddressMap is being processed.
  EFI_STATUS(EFIAPI *ConvertPointer)(UINTN DebugDisposition, VOID **Address);

  // Variables.
  EFI_STATUS(EFIAPI *GetVariable)(const CHAR16 *VariableName, const EFI_GUID *VendorGuid, UINT32 *Attributes,
                                  UINTN *DataSize, VOID *Data);
  // An enumeration starts with an empty name; each further call needs the previous name and GUID
  // passed back unchanged. VariableNameSize is in bytes, not characters.
  EFI_STATUS(EFIAPI *GetNextVariableName)(UINTN *VariableNameSize, CHAR16 *VariableName, EFI_GUID *VendorGuid);
  // A DataSize of 0 without the append attribute deletes the variable.
  EFI_STATUS(EFIAPI *SetVariable)(const CHAR16 *VariableName, const EFI_GUID *VendorGuid, UINT32 Attributes,
                                  UINTN DataSize, VOID *Data);

  // Miscellaneous.
  EFI_STATUS(EFIAPI *GetNextHighMonotonicCount)(UINT32 *HighCount);
  // Does not return, so no status comes back and nothing after the call runs.
  VOID(EFIAPI *ResetSystem)(EFI_RESET_TYPE ResetType, EFI_STATUS ResetStatus, UINTN DataSize, VOID *ResetData);

  // Capsules and variable information.
  EFI_STATUS(EFIAPI *UpdateCapsule)(EFI_CAPSULE_HEADER **CapsuleHeaderArray, UINTN CapsuleCount,
                                    EFI_PHYSICAL_ADDRESS ScatterGatherList);
  EFI_STATUS(EFIAPI *QueryCapsuleCapabilities)(EFI_CAPSULE_HEADER **CapsuleHeaderArray, UINTN CapsuleCount,
                                               UINT64 *MaximumCapsuleSize, EFI_RESET_TYPE *ResetType);
  EFI_STATUS(EFIAPI *QueryVariableInfo)(UINT32 Attributes, UINT64 *MaximumVariableStorageSize,
                                        UINT64 *RemainingVariableStorageSize, UINT64 *MaximumVariableSize);
};
static_assert(sizeof(EFI_RUNTIME_SERVICES) == 24 + 14 * 4);
static_assert(offsetof(EFI_RUNTIME_SERVICES, SetVirtualAddressMap) == 40);
static_assert(offsetof(EFI_RUNTIME_SERVICES, GetVariable) == 48);
static_assert(offsetof(EFI_RUNTIME_SERVICES, ResetSystem) == 64);
static_assert(offsetof(EFI_RUNTIME_SERVICES, QueryVariableInfo) == 76);

// Variable attributes.
#define EFI_VARIABLE_NON_VOLATILE 0x00000001u
// EFI_VARIABLE_RUNTIME_ACCESS is only valid together with this bit.
#define EFI_VARIABLE_BOOTSERVICE_ACCESS 0x00000002u
#define EFI_VARIABLE_RUNTIME_ACCESS 0x00000004u

// System table ----------------------------------------------------------------------------------

struct EFI_SYSTEM_TABLE {
  EFI_TABLE_HEADER Hdr;
  CHAR16 *FirmwareVendor;
  UINT32 FirmwareRevision;
  EFI_HANDLE ConsoleInHandle;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *ConIn;
  EFI_HANDLE ConsoleOutHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut;
  EFI_HANDLE StandardErrorHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *StdErr;
  // Comes before BootServices. The two pointers have different types, but only the offset checks
  // below would notice if the members were swapped.
  EFI_RUNTIME_SERVICES *RuntimeServices;
  EFI_BOOT_SERVICES *BootServices;
  // Installing a configuration table can change this count and move the array, so read both
  // members anew after such a call.
  UINTN NumberOfTableEntries;
  EFI_CONFIGURATION_TABLE *ConfigurationTable;
};
static_assert(sizeof(EFI_SYSTEM_TABLE) == 72);
static_assert(offsetof(EFI_SYSTEM_TABLE, FirmwareVendor) == 24);
static_assert(offsetof(EFI_SYSTEM_TABLE, ConIn) == 36);
static_assert(offsetof(EFI_SYSTEM_TABLE, ConOut) == 44);
static_assert(offsetof(EFI_SYSTEM_TABLE, RuntimeServices) == 56);
static_assert(offsetof(EFI_SYSTEM_TABLE, BootServices) == 60);
static_assert(offsetof(EFI_SYSTEM_TABLE, NumberOfTableEntries) == 64);
static_assert(offsetof(EFI_SYSTEM_TABLE, ConfigurationTable) == 68);

// Loaded image ----------------------------------------------------------------------------------

#define EFI_LOADED_IMAGE_PROTOCOL_REVISION 0x1000u

struct EFI_LOADED_IMAGE_PROTOCOL {
  UINT32 Revision;
  EFI_HANDLE ParentHandle;
  EFI_SYSTEM_TABLE *SystemTable;
  EFI_HANDLE DeviceHandle;
  EFI_DEVICE_PATH_PROTOCOL *FilePath;
  // Keeps LoadOptionsSize at offset 24.
  VOID *Reserved;
  // In bytes. Bound any read of LoadOptions by it, since the options are not guaranteed to end in
  // a NUL.
  UINT32 LoadOptionsSize;
  VOID *LoadOptions;
  VOID *ImageBase;
  // ImageBase ends at 36, so 4 padding bytes precede this field. Its alignment also rounds the
  // structure up from 60 to 64 bytes.
  EFI_ALIGN64 UINT64 ImageSize;
  EFI_MEMORY_TYPE ImageCodeType;
  EFI_MEMORY_TYPE ImageDataType;
  EFI_STATUS(EFIAPI *Unload)(EFI_HANDLE ImageHandle);
};
static_assert(sizeof(EFI_LOADED_IMAGE_PROTOCOL) == 64);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, DeviceHandle) == 12);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, FilePath) == 16);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, LoadOptionsSize) == 24);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, LoadOptions) == 28);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, ImageBase) == 32);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, ImageSize) == 40);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, ImageCodeType) == 48);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, Unload) == 56);

// GUIDs -----------------------------------------------------------------------------------------
// Plain constexpr, one copy per unit: an inline variable is a weak symbol, which position-independent
// code reaches through the GOT, and the EFI stub runs before the GOT is relocated.

constexpr EFI_GUID EFI_LOADED_IMAGE_PROTOCOL_GUID = {
    0x5b1b31a1, 0x9562, 0x11d2, {0x8e, 0x3f, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};
constexpr EFI_GUID EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID = {
    0x387477c2, 0x69c7, 0x11d2, {0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};
constexpr EFI_GUID EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID = {
    0x387477c1, 0x69c7, 0x11d2, {0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};

// Protocols and variables of the device-tree and initrd sources.
#include "uefi/file_system.h"
#include "uefi/load_file2.h"
#include "uefi/variables.h"

// The system table that the firmware passed to the entry point, stored before anything else; every
// firmware call of the EFI stub goes through it.
#pragma GCC visibility push(hidden)
extern EFI_SYSTEM_TABLE *firmware_system_table;
#pragma GCC visibility pop

inline EFI_BOOT_SERVICES *boot_services() { return firmware_system_table->BootServices; }
inline EFI_RUNTIME_SERVICES *runtime_services() { return firmware_system_table->RuntimeServices; }

// Protocols of the devices the stub describes to the kernel, or acts on before the exit.
#include "uefi/graphics_output.h"
#include "uefi/pci_io.h"
#include "uefi/rng.h"
#include "uefi/tcg2.h"

#endif
