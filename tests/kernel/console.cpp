// UART output for every board of the emulator matrix: PL011, the SA-1110's own UART and a 16550 with
// 4-byte register spacing. Output only; the emulator needs no line setup.
#include "console.h"
#include "report.h"

namespace {

// Picks the board's UART once, then sends text and key=value report lines to it by polling.
// console_init settles the kind and the register base, from the device tree if that names a known
// UART, else from the machine number; put_char reads both for each byte. The report functions end
// in console_puts, so console_init has to come first: while the kind is none, output is dropped.
enum class Uart { none, pl011, sa1110, ns16550 };

Uart kind = Uart::none;
uintptr_t base = 0;

// Offsets are in bytes. The volatile access makes the status loops in put_char read the device on
// each pass.
volatile uint32_t &reg(uint32_t offset) { return *reinterpret_cast<volatile uint32_t *>(base + offset); }

void put_char(char c)
{
    switch (kind) {
    case Uart::pl011:
        while (reg(0x18) & (1u << 5)) {} // transmit FIFO full
        reg(0x00) = uint8_t(c);
        break;
    case Uart::sa1110:
        while (!(reg(0x20) & (1u << 2))) {} // transmit FIFO not full
        reg(0x14) = uint8_t(c);
        break;
    case Uart::ns16550:
        // Register 5 at 4-byte spacing lies at byte offset 0x14.
        while (!(reg(5 << 2) & (1u << 5))) {} // transmit holding register empty
        reg(0) = uint8_t(c);
        break;
    case Uart::none:
        break;
    }
}

bool contains(const char *list, uint32_t length, const char *wanted)
{
    // A "compatible" property is a list of NUL-terminated strings.
    uint32_t i = 0;
    while (i < length) {
        const char *s = list + i;
        uint32_t j = 0;
        while (wanted[j] != '\0' && s[j] == wanted[j])
            ++j;
        // Both strings must end together, so "ns16550" does not match an entry "ns16550a"; the
        // caller asks for each.
        if (wanted[j] == '\0' && s[j] == '\0')
            return true;
        while (i < length && list[i] != '\0')
            ++i;
        ++i;
    }
    return false;
}

bool from_device_tree(const void *tree)
{
    const int chosen = dt_find_node(tree, "/chosen");
    if (chosen < 0)
        return false;
    uint32_t length = 0;
    const char *path = static_cast<const char *>(dt_property(tree, chosen, "stdout-path", &length));
    if (path == nullptr)
        return false;
    char node_path[128];
    uint32_t n = 0;
    // Options may follow the path after a colon: "/uart@9000000:115200" gives "/uart@9000000". The
    // bound leaves room for the NUL.
    while (n < sizeof node_path - 1 && path[n] != '\0' && path[n] != ':') {
        node_path[n] = path[n];
        ++n;
    }
    node_path[n] = '\0';
    const int node = dt_find_node(tree, node_path);
    if (node < 0)
        return false;
    const char *compatible = static_cast<const char *>(dt_property(tree, node, "compatible", &length));
    if (compatible == nullptr)
        return false;
    Uart found = Uart::none;
    if (contains(compatible, length, "arm,pl011"))
        found = Uart::pl011;
    else if (contains(compatible, length, "ns16550a") || contains(compatible, length, "ns16550"))
        found = Uart::ns16550;
    if (found == Uart::none)
        return false;
    uint32_t cells_length = 0;
    const void *cells = dt_property(tree, 0, "#address-cells", &cells_length);
    // Without a usable property on the root node, an address counts as two cells.
    const uint32_t address_cells = cells != nullptr && cells_length == 4 ? dt_be32(cells) : 2;
    const auto *reg_value = static_cast<const uint8_t *>(dt_property(tree, node, "reg", &length));
    if (reg_value == nullptr || address_cells == 0 || length < address_cells * 4)
        return false;
    // Set only after every check has passed, so a failed lookup leaves both variables untouched
    // for the machine-number fallback.
    kind = found;
    // With two cells holding 0 and 0x09000000, this reads at byte 4 and gives 0x09000000.
    base = dt_be32(reg_value + (address_cells - 1) * 4); // the low cell: devices lie below 4 GiB
    return true;
}

void from_machine_number(uint32_t machine, uint32_t midr)
{
    struct Board {
        uint32_t machine;
        Uart kind;
        uint32_t base;
    };
    static const Board boards[] = {
        {0x183, Uart::pl011, 0x101f1000},   // versatilepb
        {0x33b, Uart::pl011, 0x10009000},   // realview-eb, realview-eb-mpcore
        {0x113, Uart::pl011, 0x16000000},   // integratorcp
        {0x208, Uart::sa1110, 0x80010000},  // collie
        {0x196, Uart::ns16550, 0x40100000}, // mainstone
        {0xffffffff, Uart::pl011, 0x09000000}, // virt
    };
    if (machine == 0x8e0) { // vexpress: the A15 board's memory map differs from the A9's
        kind = Uart::pl011;
        // Bits 15:4 of the MIDR are the part number: 0x412fc0f1 gives 0xc0f, the A15.
        base = ((midr >> 4) & 0xfff) == 0xc0f ? 0x1c090000 : 0x10009000;
        return;
    }
    // A number not in the table leaves the kind as it was.
    for (const Board &b : boards) {
        if (b.machine == machine) {
            kind = b.kind;
            base = b.base;
            return;
        }
    }
}

} // namespace

void console_init(const void *tree, uint32_t machine, uint32_t midr)
{
    if (tree == nullptr || !from_device_tree(tree))
        from_machine_number(machine, midr);
}

void console_puts(const char *text)
{
    for (; *text != '\0'; ++text) {
        if (*text == '\n')
            put_char('\r');
        put_char(*text);
    }
}

namespace {

// Fills the digits from the right, zero-padded; digits may be at most 8, as text has 9 bytes.
void put_hex(uint32_t value, int digits)
{
    char text[9];
    for (int i = digits - 1; i >= 0; --i) {
        const uint32_t d = value & 0xf;
        text[i] = char(d < 10 ? '0' + d : 'a' + d - 10);
        value >>= 4;
    }
    text[digits] = '\0';
    console_puts(text);
}

void put_key(const char *key)
{
    console_puts(key);
    console_puts("=");
}

} // namespace

void report_hex(const char *key, uint32_t value)
{
    put_key(key);
    console_puts("0x");
    put_hex(value, 8);
    console_puts("\n");
}

void report_hex64(const char *key, uint32_t high, uint32_t low)
{
    put_key(key);
    console_puts("0x");
    // Padding keeps the halves aligned: high 1 and low 2 print as 0x0000000100000002.
    put_hex(high, 8);
    put_hex(low, 8);
    console_puts("\n");
}

void report_text(const char *key, const char *value)
{
    put_key(key);
    // One line per key: control characters would break the report's form.
    char c[2] = {0, 0};
    for (; *value != '\0'; ++value) {
        // Bytes above 0x7f become '?' whether char is signed or not: they compare either below ' '
        // or above '~'.
        c[0] = (*value < ' ' || *value > '~') ? '?' : *value;
        console_puts(c);
    }
    console_puts("\n");
}

void report_decimal(const char *key, uint32_t value)
{
    // Repeated subtraction of powers of ten: no division helper in this kernel.
    static const uint32_t powers[] = {1000000000, 100000000, 10000000, 1000000, 100000,
                                      10000,      1000,      100,      10,      1};
    char text[11];
    int n = 0;
    for (uint32_t p : powers) {
        char d = '0';
        while (value >= p) {
            value -= p;
            ++d;
        }
        // Skips leading zeros but keeps inner ones: 305 gives '3', '0', '5'. The test for p == 1
        // makes 0 print as "0". Ten digits and the NUL just fill text.
        if (d != '0' || n != 0 || p == 1)
            text[n++] = d;
    }
    text[n] = '\0';
    put_key(key);
    console_puts(text);
    console_puts("\n");
}
