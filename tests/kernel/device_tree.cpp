// Just enough of a flattened device tree reader for the report: find a node by path, read a property.
// Reads the structure block directly; offsets are those of the structure block's tokens.
#include "report.h"

namespace {

constexpr uint32_t kBeginNode = 1, kEndNode = 2, kProp = 3, kNop = 4;

const uint8_t *bytes(const void *tree) { return static_cast<const uint8_t *>(tree); }
uint32_t header(const void *tree, int index) { return dt_be32(bytes(tree) + 4 * index); }
const uint8_t *structure(const void *tree) { return bytes(tree) + header(tree, 2); }
const char *strings(const void *tree) { return reinterpret_cast<const char *>(bytes(tree) + header(tree, 3)); }
uint32_t align4(uint32_t n) { return (n + 3) & ~3u; }
uint32_t length_of(const char *s)
{
    uint32_t n = 0;
    while (s[n] != '\0')
        ++n;
    return n;
}

// Name of the node whose BEGIN_NODE token is at `offset`, and the offset just after that token.
const char *node_name(const void *tree, int offset, uint32_t *next)
{
    const char *name = reinterpret_cast<const char *>(structure(tree) + offset + 4);
    *next = uint32_t(offset) + 4 + align4(length_of(name) + 1);
    return name;
}

// Offset of the token after the node at `offset`, including all its subnodes.
uint32_t skip_node(const void *tree, int offset)
{
    uint32_t pos;
    node_name(tree, offset, &pos);
    int depth = 1;
    const uint8_t *s = structure(tree);
    const uint32_t limit = header(tree, 9); // size of the structure block
    while (depth > 0 && pos < limit) {
        const uint32_t token = dt_be32(s + pos);
        if (token == kBeginNode) {
            ++depth;
            node_name(tree, int(pos), &pos);
        } else if (token == kEndNode) {
            --depth;
            pos += 4;
        } else if (token == kProp) {
            pos += 12 + align4(dt_be32(s + pos + 4));
        } else if (token == kNop) {
            pos += 4;
        } else {
            return limit;
        }
    }
    return pos;
}

// The first subnode of the node at `offset` named `name` (length `n`, matching before any '@' too).
int subnode(const void *tree, int offset, const char *name, uint32_t n)
{
    uint32_t pos;
    node_name(tree, offset, &pos);
    const uint8_t *s = structure(tree);
    const uint32_t limit = header(tree, 9);
    while (pos < limit) {
        const uint32_t token = dt_be32(s + pos);
        if (token == kProp) {
            pos += 12 + align4(dt_be32(s + pos + 4));
        } else if (token == kNop) {
            pos += 4;
        } else if (token == kBeginNode) {
            uint32_t after;
            const char *child = node_name(tree, int(pos), &after);
            uint32_t i = 0;
            while (i < n && child[i] == name[i])
                ++i;
            if (i == n && (child[i] == '\0' || child[i] == '@'))
                return int(pos);
            pos = skip_node(tree, int(pos));
        } else {
            return -1; // END_NODE of the parent, or END
        }
    }
    return -1;
}

} // namespace

uint32_t dt_be32(const void *p)
{
    const uint8_t *b = static_cast<const uint8_t *>(p);
    return uint32_t(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3];
}

int dt_find_node(const void *tree, const char *path)
{
    if (path[0] != '/')
        return -1;
    int node = 0;
    // The root node's BEGIN_NODE may follow NOP tokens.
    while (dt_be32(structure(tree) + node) == kNop)
        node += 4;
    if (dt_be32(structure(tree) + node) != kBeginNode)
        return -1;
    const char *p = path + 1;
    while (*p != '\0') {
        uint32_t n = 0;
        while (p[n] != '\0' && p[n] != '/')
            ++n;
        node = subnode(tree, node, p, n);
        if (node < 0)
            return -1;
        p += n;
        if (*p == '/')
            ++p;
    }
    return node;
}

const void *dt_property(const void *tree, int node, const char *name, uint32_t *length)
{
    uint32_t pos;
    if (node == 0) {
        while (dt_be32(structure(tree) + node) == kNop)
            node += 4;
    }
    node_name(tree, node, &pos);
    const uint8_t *s = structure(tree);
    const uint32_t limit = header(tree, 9);
    while (pos < limit) {
        const uint32_t token = dt_be32(s + pos);
        if (token == kNop) {
            pos += 4;
            continue;
        }
        if (token != kProp)
            return nullptr; // properties come before subnodes
        const uint32_t size = dt_be32(s + pos + 4);
        const char *prop_name = strings(tree) + dt_be32(s + pos + 8);
        uint32_t i = 0;
        while (name[i] != '\0' && prop_name[i] == name[i])
            ++i;
        if (name[i] == '\0' && prop_name[i] == '\0') {
            *length = size;
            return s + pos + 12;
        }
        pos += 12 + align4(size);
    }
    return nullptr;
}
