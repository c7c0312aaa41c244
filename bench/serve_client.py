#!/usr/bin/env python3
"""Times one request to a running `dat-tool serve` over a kept-alive
loopback connection, as a browser paging through the viewer does.

  serve_client.py URL RUNS [WARMUP]

Sends WARMUP requests (default 3, not counted), then RUNS more on the same
connection, and prints one line: the mean and standard deviation of the
round trip (request sent to last byte read), then those of the time the
server reports for its answer (its Server-Timing header), in seconds.
"""

import http.client
import statistics
import sys
import time
import urllib.parse


def server_seconds(header):
    # "app;dur=0.123" (milliseconds)
    for part in (header or '').split(';'):
        if part.strip().startswith('dur='):
            return float(part.strip()[4:]) / 1000
    return float('nan')


def main():
    url = urllib.parse.urlsplit(sys.argv[1])
    runs = int(sys.argv[2])
    warmup = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    target = url.path + ('?' + url.query if url.query else '')
    connection = http.client.HTTPConnection(url.hostname, url.port)
    round_trips, server = [], []
    for i in range(warmup + runs):
        started = time.perf_counter()
        connection.request('GET', target)
        response = connection.getresponse()
        response.read()
        elapsed = time.perf_counter() - started
        if response.status != 200:
            sys.exit(f'{sys.argv[1]}: status {response.status}')
        if i >= warmup:
            round_trips.append(elapsed)
            server.append(server_seconds(response.getheader('Server-Timing')))
    spread = statistics.stdev if runs > 1 else (lambda values: 0.0)
    print(statistics.mean(round_trips), spread(round_trips), statistics.mean(server), spread(server))


if __name__ == '__main__':
    main()
