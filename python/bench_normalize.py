"""Time of jpegnorm.normalize on one file, as the README's performance figures
give it: 20 warm-up calls, then 7 rounds of N calls; prints the median and
the fastest round's time per call and the median's input bytes per second.

usage: PYTHONPATH=<build>/python/site python3 python/bench_normalize.py FILE [N]
"""

import sys
import time

import jpegnorm


def main(argv):
    if len(argv) not in (2, 3):
        sys.exit(__doc__.strip().splitlines()[-1])
    with open(argv[1], "rb") as f:
        data = f.read()
    calls = int(argv[2]) if len(argv) == 3 else 100
    for _ in range(20):
        jpegnorm.normalize(data)
    rounds = []
    for _ in range(7):
        start = time.perf_counter()
        for _ in range(calls):
            jpegnorm.normalize(data)
        rounds.append((time.perf_counter() - start) / calls)
    rounds.sort()
    median = rounds[len(rounds) // 2]
    print(
        f"normalize {argv[1]}: median {median * 1e6:.0f} us, fastest {rounds[0] * 1e6:.0f} us, "
        f"{len(data) / median / 1e9:.2f} GB/s"
    )


if __name__ == "__main__":
    main(sys.argv)
