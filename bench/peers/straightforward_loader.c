/*
 * The straightforward way to load a DAT directory, as a peer for dat-tool's
 * open: read the header, walk the B-tree from the root, read each node's
 * 1716 bytes from its block chain with two preads per block (the link word,
 * then the payload), and put every entry into a chained hash map keyed by
 * id (one allocation per entry; a later entry replaces an earlier one).
 * Prints the number of files. Bounds: nodes are counted against the file's
 * length, so a damaged file cannot make it loop.
 *
 * Usage: straightforward-loader FILE.dat
 */
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

enum { NODE_SIZE = 1716, BRANCHES = 62, MAX_ENTRIES = 61, ENTRY_SIZE = 24 };

struct entry {
    uint32_t bit_flags, id, offset, size, timestamp, version;
    struct entry *next;
};

struct map {
    struct entry **buckets;
    size_t bucket_count, count;
};

static int fd;
static uint32_t block_size;
static uint64_t file_length, nodes_read;
static struct map files;

static uint32_t load_u32(const unsigned char *bytes) {
    return (uint32_t)bytes[0] | (uint32_t)bytes[1] << 8 | (uint32_t)bytes[2] << 16 | (uint32_t)bytes[3] << 24;
}

static void die(const char *what) {
    fprintf(stderr, "straightforward-loader: %s\n", what);
    exit(1);
}

static void read_exact(void *buffer, size_t size, uint64_t offset) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = pread(fd, (char *)buffer + done, size - done, (off_t)(offset + done));
        if (n <= 0) die("short read");
        done += (size_t)n;
    }
}

/* The node's bytes: each block's link word, then its payload. */
static void read_chain(uint32_t offset, unsigned char *out, uint32_t size) {
    uint32_t payload = block_size - 4, position = 0;
    while (position < size) {
        unsigned char link_bytes[4];
        read_exact(link_bytes, 4, offset);
        uint32_t link = load_u32(link_bytes);
        uint32_t chunk = size - position < payload || link == 0 ? size - position : payload;
        read_exact(out + position, chunk, (uint64_t)offset + 4);
        position += chunk;
        offset = link;
    }
}

/* A mixing hash: cell ids differ mostly in their high half. */
static size_t slot_of(uint32_t id, size_t bucket_count) {
    uint32_t h = id;
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    h *= 0xC2B2AE35u;
    h ^= h >> 16;
    return h & (bucket_count - 1);
}

static void map_grow(void) {
    size_t new_count = files.bucket_count ? files.bucket_count * 2 : 1024;
    struct entry **buckets = calloc(new_count, sizeof *buckets);
    if (!buckets) die("out of memory");
    for (size_t b = 0; b < files.bucket_count; ++b) {
        for (struct entry *e = files.buckets[b], *next; e; e = next) {
            next = e->next;
            size_t slot = slot_of(e->id, new_count);
            e->next = buckets[slot];
            buckets[slot] = e;
        }
    }
    free(files.buckets);
    files.buckets = buckets;
    files.bucket_count = new_count;
}

static void map_put(const unsigned char *record) {
    uint32_t id = load_u32(record + 4);
    if (files.count + 1 > files.bucket_count) map_grow();
    size_t slot = slot_of(id, files.bucket_count);
    struct entry *e = files.buckets[slot];
    while (e && e->id != id) e = e->next;
    if (!e) {
        e = malloc(sizeof *e);
        if (!e) die("out of memory");
        e->next = files.buckets[slot];
        files.buckets[slot] = e;
        ++files.count;
    }
    e->bit_flags = load_u32(record);
    e->id = id;
    e->offset = load_u32(record + 8);
    e->size = load_u32(record + 12);
    e->timestamp = load_u32(record + 16);
    e->version = load_u32(record + 20);
}

static void read_node(uint32_t offset) {
    unsigned char node[NODE_SIZE];
    if (offset == 0) return;
    if (++nodes_read * NODE_SIZE > file_length) die("too many directory nodes");
    read_chain(offset, node, NODE_SIZE);
    uint32_t count = load_u32(node + BRANCHES * 4);
    if (count > MAX_ENTRIES) die("bad entry count");
    for (uint32_t i = 0; i < count; ++i) map_put(node + BRANCHES * 4 + 4 + i * ENTRY_SIZE);
    if (load_u32(node) == 0) return;
    for (uint32_t k = 0; k <= count; ++k) read_node(load_u32(node + 4 * k));
}

int main(int argc, char **argv) {
    if (argc != 2) die("usage: straightforward-loader FILE.dat");
    fd = open(argv[1], O_RDONLY);
    if (fd < 0) die("cannot open the file");
    struct stat info;
    if (fstat(fd, &info) != 0) die("cannot stat the file");
    file_length = (uint64_t)info.st_size;
    unsigned char header[80];
    read_exact(header, sizeof header, 0x140);
    block_size = load_u32(header + 4);
    if (block_size <= 4) die("bad block size");
    read_node(load_u32(header + 32));
    printf("%zu files\n", files.count);
    return 0;
}
