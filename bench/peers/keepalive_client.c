/*
 * Times one request to a running `dat-tool serve` over a kept-alive
 * loopback connection, with as little client of its own as a client can
 * have: one write of the request, reads of the answer into one buffer, no
 * allocation per request. What it measures is the round trip itself (the
 * loopback and the server); serve_client.py measures the same through
 * Python's HTTP client, whose own work is most of its figure.
 *
 * Usage: keepalive-client URL RUNS [WARMUP]
 *
 * URL is http://HOST:PORT/PATH with a numeric IPv4 host. Sends WARMUP
 * requests (default 3, not counted), then RUNS more on the same
 * connection, and prints one line: the mean and standard deviation of the
 * round trip (request written to last byte read), then those of the time
 * the server reports for its answer (its Server-Timing header), in seconds.
 * Answers must carry Content-Length and status 200.
 */
#include <arpa/inet.h>
#include <math.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

static char buffer[1 << 22];

static void die(const char *what) {
    fprintf(stderr, "keepalive-client: %s\n", what);
    exit(1);
}

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

/* The value of header `name` in the header block [head, end), or NULL. */
static const char *header(const char *head, const char *end, const char *name) {
    size_t length = strlen(name);
    for (const char *line = head; line < end;) {
        const char *next = memchr(line, '\n', (size_t)(end - line));
        if (!next) break;
        if ((size_t)(next - line) > length && strncasecmp(line, name, length) == 0 && line[length] == ':') {
            const char *value = line + length + 1;
            while (*value == ' ') ++value;
            return value;
        }
        line = next + 1;
    }
    return NULL;
}

/* Reads one whole answer; returns the server's own time in seconds. */
static double read_answer(int fd) {
    size_t held = 0;
    char *head_end = NULL;
    while (!head_end) {
        if (held == sizeof buffer - 1) die("answer headers too long");
        ssize_t got = read(fd, buffer + held, sizeof buffer - 1 - held);
        if (got <= 0) die("connection closed");
        held += (size_t)got;
        buffer[held] = 0;
        head_end = strstr(buffer, "\r\n\r\n");
    }
    if (strncmp(buffer, "HTTP/1.1 200", 12) != 0) die("status other than 200");
    const char *length_text = header(buffer, head_end, "Content-Length");
    if (!length_text) die("answer without Content-Length");
    size_t total = (size_t)(head_end + 4 - buffer) + strtoull(length_text, NULL, 10);
    if (total > sizeof buffer) die("answer too long");
    const char *timing = header(buffer, head_end, "Server-Timing");
    const char *duration = timing ? strstr(timing, "dur=") : NULL;
    double server = duration ? strtod(duration + 4, NULL) / 1000 : NAN;
    while (held < total) {
        ssize_t got = read(fd, buffer + held, total - held);
        if (got <= 0) die("connection closed");
        held += (size_t)got;
    }
    return server;
}

static void summary(const double *values, int count, double *mean, double *spread) {
    double sum = 0, squares = 0;
    for (int i = 0; i < count; ++i) sum += values[i];
    *mean = sum / count;
    for (int i = 0; i < count; ++i) squares += (values[i] - *mean) * (values[i] - *mean);
    *spread = count > 1 ? sqrt(squares / (count - 1)) : 0;
}

int main(int argc, char **argv) {
    if (argc < 3) die("usage: keepalive-client URL RUNS [WARMUP]");
    char host[64];
    int port = 0, consumed = 0;
    if (sscanf(argv[1], "http://%63[0-9.]:%d%n", host, &port, &consumed) != 2) die("URL must be http://IPV4:PORT/PATH");
    const char *path = argv[1] + consumed;
    int runs = atoi(argv[2]), warmup = argc > 3 ? atoi(argv[3]) : 3;
    if (runs < 1 || warmup < 0) die("RUNS must be at least 1");

    struct sockaddr_in address = {.sin_family = AF_INET, .sin_port = htons((unsigned short)port)};
    if (inet_pton(AF_INET, host, &address.sin_addr) != 1) die("bad host");
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (connect(fd, (struct sockaddr *)&address, sizeof address) != 0) die("cannot connect");

    char request[4096];
    int request_length = snprintf(request, sizeof request, "GET %s HTTP/1.1\r\nHost: %s:%d\r\nConnection: keep-alive\r\n\r\n",
                                  path[0] ? path : "/", host, port);
    if (request_length < 0 || request_length >= (int)sizeof request) die("path too long");

    double *round_trips = malloc(sizeof(double) * (size_t)runs), *server = malloc(sizeof(double) * (size_t)runs);
    if (!round_trips || !server) die("out of memory");
    for (int i = 0; i < warmup + runs; ++i) {
        double started = now();
        if (write(fd, request, (size_t)request_length) != request_length) die("cannot send");
        double own = read_answer(fd);
        double elapsed = now() - started;
        if (i >= warmup) {
            round_trips[i - warmup] = elapsed;
            server[i - warmup] = own;
        }
    }
    double trip_mean, trip_spread, server_mean, server_spread;
    summary(round_trips, runs, &trip_mean, &trip_spread);
    summary(server, runs, &server_mean, &server_spread);
    printf("%.9g %.9g %.9g %.9g\n", trip_mean, trip_spread, server_mean, server_spread);
    close(fd);
    return 0;
}
