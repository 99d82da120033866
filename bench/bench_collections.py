"""Collection benchmarks: 1:N search against the streaming-read limit, NumPy and FAISS;
small-gallery latency, the team's per-call cost and its crossover; gallery maintenance at
a million records (enrolment, loading, removal); enrolment rate.

Search: for every gallery size, template form (128, 512 and 768 values, float and
compressed) and thread count, one process loads the gallery into the SDK (from SQLite) and
into NumPy (float32, also for compressed galleries; `G @ p` for one probe, `Q @ G.T` for a
batch) and FAISS (flat inner product, when `faiss-cpu` is installed; a benchmark-only
dependency), then times each contender in turn, round after round, and prints medians in
ns per template per probe with their ratios: SDK / streaming-read limit (the same bytes
read once by the same number of threads in the same process), NumPy / SDK and FAISS / SDK
(above 1: the SDK is faster). Every contender runs on the row's thread count.

Every row starts with the machine's one-minute load per usable CPU; a row that started
under a load above bench_support.HIGH_LOAD is measured again (bench_support.measured_row).

    PYTHONPATH=build/release python3 bench/bench_collections.py [--sizes 10000,100000,1000000]
        [--configs f128,c128,f512,c512,f768,c768] [--threads 1,6] [--rounds 7]
        [--load-size 1000000] [--enrol 2000] [--only search,latency,crossover,maintenance,load,enrol]

For a "before" figure run the same script against another build:
`PYTHONPATH=<other>/build/release KVSDK_BUILD_DIR=<other>/build/release`.

NumPy runs with OPENBLAS_CORETYPE and OPENBLAS_L2_SIZE removed from the benchmark's child
processes, so OpenBLAS picks its own kernel for this processor (printed, via threadpoolctl
when installed). Each child sets OMP_NUM_THREADS (and OPENBLAS_NUM_THREADS) to its thread
count: the SDK's search team, FAISS and OpenBLAS all take it from there.
"""
import argparse
import ctypes
import json
import os
import random
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time
import uuid as uuidlib

import numpy as np

from bench_support import BUILD, HIGH_LOAD, ROW_ATTEMPTS, measured_row, median_call_ms

QUANT = 32768
VERSION = "0.32.13318"
THRESHOLD = 0.0  # random probes: about half the gallery passes, so top-n lists stay busy
BATCHES = (1, 8, 64)
CONFIGS = {  # name: (model attribute, model name, values per template, compressed)
    "f128": ("LITE", "lite", 128, False),
    "c128": ("LITE", "lite", 128, True),
    "f512": ("LITE_V2", "lite_v2", 512, False),
    "c512": ("LITE_V2", "lite_v2", 512, True),
    "f768": ("KVV5", "kvv5", 768, False),
    "c768": ("KVV5", "kvv5", 768, True),
    "c250": ("FULL", "kvv4", 250, True),  # compressed FULL: early stopping; not in the default set
}
GROWING = (1000, 2000, 4000, 8000, 16000, 32000, 64000)  # float 128 templates: 0.5 to 32 MB
MIN_TIMING_S = 0.004  # a timing repeats its call until it lasts at least this long
# Before a timing its call runs this long untimed: on virtual machines a processor that sat
# idle (every contender's helper threads sleep between timings) takes up to milliseconds
# per wake-up for a while, which belongs to no contender's search.
WARM_S = 0.02
# Quiet before each timing, so the previous contender's idle threads have stopped spinning
# and take no processor from the next: OpenBLAS's threads (NumPy, FAISS) spin for about
# 0.12 s after their last call on this kind of machine (2^28 cycles), the SDK's and the
# read limit's for at most a millisecond (--settle scales both).
SETTLE_S = 0.005
BLAS_SETTLE_S = 0.15
BLAS_CONTENDERS = ("numpy", "faiss")


def unit_rows(count, dim, seed):
    rng = np.random.default_rng(seed)
    rows = rng.standard_normal((count, dim), dtype=np.float32)
    rows /= np.linalg.norm(rows, axis=1, keepdims=True)
    return rows


def quantize(rows):
    return np.clip(np.sign(rows) * np.floor(np.abs(rows) * QUANT + 0.5), -QUANT, QUANT - 1).astype("<i2")


def gallery_rows(count, dim, compressed, seed=1, chunk=100000):
    """Yields the stored values of `count` templates in chunks."""
    for start in range(0, count, chunk):
        rows = unit_rows(min(chunk, count - start), dim, seed + start)
        yield quantize(rows) if compressed else rows


def write_collection(path, name, count, dim, compressed, model_name):
    db = sqlite3.connect(path)
    db.execute(f'CREATE TABLE "{name}" ( id INTEGER PRIMARY KEY, uuid TEXT NOT NULL, identity TEXT NOT NULL, '
               'sdk_version TEXT NOT NULL, template BLOB NOT NULL)')
    db.execute(f'CREATE TABLE "{name}_metadata" ( id INTEGER PRIMARY KEY, template_size INTEGER NOT NULL, '
               'model_name TEXT NOT NULL, model_options TEXT NOT NULL, encryption INTEGER NOT NULL)')
    slots = dim // 2 if compressed else dim
    db.execute(f'INSERT INTO "{name}_metadata" (template_size, model_name, model_options, encryption) '
               'VALUES (?, ?, ?, 0)', (slots, model_name, "matchSpeedOpt" if compressed else "none"))
    index = 0
    for rows in gallery_rows(count, dim, compressed):
        db.executemany(f'INSERT INTO "{name}" (uuid, identity, sdk_version, template) VALUES (?, ?, ?, ?)',
                       ((str(uuidlib.UUID(int=index + i)), f"person{index + i}", VERSION, row.tobytes())
                        for i, row in enumerate(rows)))
        index += len(rows)
    db.commit()
    db.close()


def collection_path(workdir, config, size):
    _, model_name, dim, compressed = CONFIGS[config]
    path = os.path.join(workdir, f"{config}_{size}.db")
    if not os.path.exists(path):
        write_collection(path, "bench", size, dim, compressed, model_name)
    return path


def faceprint(kvsdk, row, model_name, compressed):
    fp = kvsdk.Faceprint()
    fp.sdk_version = VERSION
    fp.model_name = model_name
    fp.model_options.fr_vector_compression = compressed
    slots = quantize(row[None, :])[0].view("<f4") if compressed else row
    fp.feature_vector = [float(x) for x in slots]
    return fp


def make_sdk(kvsdk, config, dbms):
    model, _, _, compressed = CONFIGS[config]
    options = kvsdk.ConfigurationOptions()
    options.fr_model = getattr(kvsdk, model)
    options.fr_vector_compression = compressed
    options.dbms = dbms
    return kvsdk.SDK(options)


def rss_bytes():
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024
    return 0


def stream_reader():
    """The native one-pass read over a buffer: kvsdk_stream_read(words, count, threads)."""
    lib = ctypes.CDLL(str(BUILD / "bench" / "libstream_read.so"))
    lib.kvsdk_stream_read.restype = ctypes.c_uint64
    lib.kvsdk_stream_read.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int]
    return lib.kvsdk_stream_read


def timed(call):
    """Seconds per call, the call repeated until the timing lasts MIN_TIMING_S, after WARM_S
    of untimed calls."""
    warm_until = time.perf_counter() + WARM_S
    while time.perf_counter() < warm_until:
        call()
    repeats = 1
    while True:
        start = time.perf_counter()
        for _ in range(repeats):
            call()
        elapsed = time.perf_counter() - start
        if elapsed >= MIN_TIMING_S:
            return elapsed / repeats
        repeats *= 2


def alternate(contenders, rounds):
    """Median seconds per call of each contender, timed in turn, the order rotating each round.

    Before each timing the process sleeps for as long as the previous contender's idle
    threads spin (SETTLE_S, BLAS_SETTLE_S), so they take no processor from the next one.
    """
    scale = float(os.environ.get("KVSDK_BENCH_SETTLE", SETTLE_S)) / SETTLE_S

    def settle_after(name):
        time.sleep(scale * (BLAS_SETTLE_S if name in BLAS_CONTENDERS else SETTLE_S))

    names = list(contenders)
    for name in names:  # warm-up
        contenders[name]()
        settle_after(name)
    times = {name: [] for name in names}
    for r in range(rounds):
        for name in names[r % len(names):] + names[:r % len(names)]:
            times[name].append(timed(contenders[name]))
            settle_after(name)
    return {name: statistics.median(values) for name, values in times.items()}


def blas_description():
    try:
        from threadpoolctl import threadpool_info
    except ImportError:
        return "threadpoolctl not installed"
    return "; ".join(f"{i.get('internal_api')} {i.get('version')} {i.get('architecture', '')} "
                     f"threads {i.get('num_threads')}" for i in threadpool_info() if i.get("user_api") == "blas")


def child_search(config, size, threads, workdir, rounds):
    import kvsdk
    _, model_name, dim, compressed = CONFIGS[config]
    sdk = make_sdk(kvsdk, config, kvsdk.SQLITE)
    sdk.create_database_connection(collection_path(workdir, config, size))
    assert sdk.load_collection("bench") == kvsdk.NO_ERROR
    gallery = np.concatenate([r.astype(np.float32) / (QUANT if compressed else 1)
                              for r in gallery_rows(size, dim, compressed)])
    queries = unit_rows(max(BATCHES), dim, 7)
    if compressed:
        queries = quantize(queries).astype(np.float32) / QUANT
    probes = [faceprint(kvsdk, q, model_name, compressed) for q in unit_rows(max(BATCHES), dim, 7)]
    try:
        import faiss
        faiss.omp_set_num_threads(threads)
        index = faiss.IndexFlatIP(dim)
        index.add(gallery)
    except ImportError:
        index = None
    stored = size * dim * (2 if compressed else 4)
    words = gallery.reshape(-1).view(np.uint64)[:stored // 8]  # the stored bytes' worth of memory, no copy
    read = stream_reader()
    q0 = queries[0]

    cases = {
        "top1": {"sdk": lambda: sdk.identify_top_candidate(probes[0], THRESHOLD),
                 "numpy": lambda: int(np.argmax(gallery @ q0)),
                 "faiss": lambda: index.search(queries[:1], 1),
                 "stream": lambda: read(words.ctypes.data, words.size, threads)},
        "top5": {"sdk": lambda: sdk.identify_top_candidates(probes[0], 5, THRESHOLD),
                 "numpy": lambda: np.argpartition(gallery @ q0, -5)[-5:],
                 "faiss": lambda: index.search(queries[:1], 5)},
    }
    for b in BATCHES:
        cases[f"batch{b}"] = {
            "sdk": lambda b=b: sdk.batch_identify_top_candidate(probes[:b], THRESHOLD),
            "numpy": lambda b=b: np.argmax(queries[:b] @ gallery.T, axis=1),
            "faiss": lambda b=b: index.search(queries[:b], 1)}
    results = {}
    for case, contenders in cases.items():
        if index is None:
            contenders.pop("faiss")
        probes_per_call = int(case[5:]) if case.startswith("batch") else 1
        medians = alternate(contenders, rounds)
        results[case] = {name: seconds / size / probes_per_call * 1e9 for name, seconds in medians.items()}
    results["top1"]["stream_limit"] = results["top1"].pop("stream")
    print(json.dumps({"results": results, "blas": blas_description(), "faiss": index is not None}))


def child_latency(threads, rounds):
    """Per-call time of a 3-record gallery and of growing memory-only galleries (where the
    search starts waking helpers), and the one-pass read limit by 1 and by `threads`
    threads over growing buffers."""
    import kvsdk
    sdk = make_sdk(kvsdk, "f128", kvsdk.NONE)
    sdk.create_load_collection("tiny")
    rows = unit_rows(max(GROWING) + 1, 128, 3)
    prints = [faceprint(kvsdk, row, "lite", False) for row in rows]
    for i in range(3):
        sdk.enroll_faceprint(prints[i], f"p{i}")
    probe = prints[-1]
    calls = []
    for _ in range(rounds):
        for _ in range(200):
            start = time.perf_counter()
            sdk.identify_top_candidate(probe, THRESHOLD)
            calls.append(time.perf_counter() - start)
    calls.sort()
    growing = {}
    for size in GROWING:
        for i in range(sdk.get_collection_metadata("tiny")[1].num_faceprints, size):
            sdk.enroll_faceprint(prints[i], f"p{i}")
        growing[size] = statistics.median(timed(lambda: sdk.identify_top_candidate(probe, THRESHOLD))
                                          for _ in range(rounds)) * 1e6
    read = stream_reader()
    crossover = {}
    for kib in (64, 256, 1024, 2048, 4096, 8192, 32768):
        words = np.ones(kib * 1024 // 8, dtype=np.uint64)
        medians = alternate({t: (lambda t=t: read(words.ctypes.data, words.size, t)) for t in (1, threads)}, rounds)
        crossover[kib] = {str(t): s * 1e6 for t, s in medians.items()}
    print(json.dumps({"median_us": calls[len(calls) // 2] * 1e6, "p99_us": calls[int(len(calls) * 0.99)] * 1e6,
                      "max_us": calls[-1] * 1e6, "growing": growing, "crossover": crossover}))


def maintenance_calls(sdk, uuids, identities, enrol_prints):
    """Times one store's or gallery's maintenance calls after a load or a build-up: the first
    enrolment, ordinary enrolments, removals by UUID and by identity, and a top-1 search."""
    start = time.perf_counter()
    assert sdk.enroll_faceprint(enrol_prints[0], "first")[0] == kvsdk_module().NO_ERROR
    first = (time.perf_counter() - start) * 1e3
    enrol, _ = median_call_ms(lambda fp=fp: sdk.enroll_faceprint(fp, "next") for fp in enrol_prints[1:])
    remove_uuid, remove_uuid_max = median_call_ms(lambda u=u: sdk.remove_by_UUID(u) for u in uuids)
    remove_identity, _ = median_call_ms(lambda i=i: sdk.remove_by_identity(i) for i in identities)
    probe = enrol_prints[0]
    top1 = statistics.median(timed(lambda: sdk.identify_top_candidate(probe, THRESHOLD)) for _ in range(5)) * 1e3
    return {"first_enrol_ms": first, "enrol_ms": enrol, "remove_uuid_ms": remove_uuid,
            "remove_uuid_max_ms": remove_uuid_max, "remove_identity_ms": remove_identity, "top1_ms": top1}


def kvsdk_module():
    import kvsdk
    return kvsdk


def child_load(size, workdir):
    """Loads a SQLite collection of `size` float 128 templates, then times the maintenance
    calls on it (SQLite: every enrolment and removal also writes the file)."""
    kvsdk = kvsdk_module()
    _, model_name, dim, compressed = CONFIGS["f128"]
    path = collection_path(workdir, "f128", size)
    sdk = make_sdk(kvsdk, "f128", kvsdk.SQLITE)
    sdk.create_database_connection(path)
    before = rss_bytes()
    start = time.perf_counter()
    assert sdk.load_collection("bench") == kvsdk.NO_ERROR
    seconds = time.perf_counter() - start
    grown = rss_bytes() - before
    templates = size * dim * 4
    texts = sum(36 + len(f"person{i}") for i in range(size))
    prints = [faceprint(kvsdk, row, model_name, compressed) for row in unit_rows(201, dim, 11)]
    # Records no earlier attempt of the row removed: a repeated row reloads the same file.
    spread = range(random.randrange(size // 40) * 2, size, size // 20)
    calls = maintenance_calls(sdk, [str(uuidlib.UUID(int=i)) for i in spread],
                              [f"person{i + 1}" for i in spread], prints)
    print(json.dumps({"load_s": seconds, "rss": grown, "templates": templates, "texts": texts, "size": size,
                      **calls}))


def child_growth(size, extra, config):
    """Enrols `size` + `extra` records into a memory-only gallery, timing every enrolment;
    then the maintenance calls at that size."""
    kvsdk = kvsdk_module()
    _, model_name, dim, compressed = CONFIGS[config]
    sdk = make_sdk(kvsdk, config, kvsdk.NONE)
    sdk.create_load_collection("growth")
    pool = [faceprint(kvsdk, row, model_name, compressed) for row in unit_rows(1000, dim, 13)]
    times = np.empty(size + extra)
    uuids = []
    for i in range(size + extra):
        fp = pool[i % len(pool)]
        start = time.perf_counter()
        code, uuid = sdk.enroll_faceprint(fp, f"p{i}")
        times[i] = time.perf_counter() - start
        if i % (size // 20) == 7:
            uuids.append(uuid)
    late = times[size * 9 // 10:] * 1e6
    calls = maintenance_calls(sdk, uuids, [f"p{i}" for i in range(8, size, size // 20)],
                              [faceprint(kvsdk, row, model_name, compressed) for row in unit_rows(201, dim, 11)])
    print(json.dumps({"size": size + extra, "enrol_p50_us": float(np.median(late)), "enrol_max_ms": late.max() / 1e3,
                      "calls_over_1ms": int((late > 1000).sum()), **calls}))


def child_crossover(threads, rounds, configs):
    """The native team benchmark's rows: top-1 per call alone, on a team woken at every size
    and as the gallery chooses."""
    out = subprocess.run([str(BUILD / "bench" / "bench_search_team"), str(threads), str(rounds),
                          *[c[0] + str(CONFIGS[c][2]) for c in configs]],
                         check=True, capture_output=True, text=True).stdout
    print(json.dumps([json.loads(line) for line in out.splitlines() if line.strip()]))


def child_enrol(dbms, count, workdir):
    import kvsdk
    sdk = make_sdk(kvsdk, "f128", getattr(kvsdk, dbms))
    sdk.create_database_connection(os.path.join(workdir, f"enrol_{dbms}.db"))
    sdk.create_load_collection("enrol")
    prints = [faceprint(kvsdk, row, "lite", False) for row in unit_rows(count, 128, 5)]
    start = time.perf_counter()
    for i, fp in enumerate(prints):
        sdk.enroll_faceprint(fp, f"p{i}")
    print(json.dumps({"dbms": dbms, "rate": count / (time.perf_counter() - start)}))


def run_child(args, threads=None, extra_env=None):
    env = {k: v for k, v in os.environ.items() if k not in ("OPENBLAS_CORETYPE", "OPENBLAS_L2_SIZE")}
    if threads is not None:
        env.update(OMP_NUM_THREADS=str(threads), OPENBLAS_NUM_THREADS=str(threads))
    env.update(extra_env or {})
    out = subprocess.run([sys.executable, __file__, "--child", json.dumps(args)], check=True, capture_output=True,
                         text=True, env=env)
    return json.loads(out.stdout.strip().splitlines()[-1])


def ratio(a, b):
    return f"{a / b:6.2f}" if a and b else "     -"


def print_search(config, size, threads, r, load):
    res = r["results"]
    for case, row in res.items():
        sdk, numpy, faiss = row["sdk"], row["numpy"], row.get("faiss")
        limit = row.get("stream_limit")
        print(f"{load:5.2f} {config:<6}{size:>9}{threads:>4} {case:<8}{sdk:>9.2f}{numpy:>9.2f}"
              f"{faiss if faiss else float('nan'):>9.2f}{limit if limit else float('nan'):>9.2f}"
              f"   {ratio(sdk, limit)}    {ratio(numpy, sdk)}    {ratio(faiss, sdk)}", flush=True)


def crossover(sizes):
    """The smallest size from which the woken team is faster than the calling thread alone
    at every larger size; None when it never is."""
    found = None
    for size, row in sorted(sizes.items(), key=lambda item: int(item[0])):
        if row["team"] < row["alone"]:
            found = found or int(size)
        else:
            found = None
    return found


def print_crossover(configs, threads, rounds):
    print(f"\nTop-1 per call (us) on memory galleries: calling thread alone / a team of {threads} woken at every "
          f"size / as the gallery chooses; the crossover is the smallest size from which the team is faster; "
          f"worst: the largest ratio of the gallery's choice to the calling thread alone")
    for config in configs:
        (form,), load = measured_row(lambda: run_child(["crossover", threads, rounds, [config]]))
        sizes = form["sizes"]
        worst = max(row["chosen"] / row["alone"] for row in sizes.values())
        print(f"load {load:4.2f}  {config}: 3-record call {sizes['3']['alone']:.2f} us alone; crossover at "
              f"{crossover(sizes)} records; worst {worst:.2f}", flush=True)
        for size, row in sizes.items():
            print(f"  {int(size):>7}: {row['alone']:9.2f} / {row['team']:9.2f} / {row['chosen']:9.2f}")


def print_growth(size, extra, threads):
    r, load = measured_row(lambda: run_child(["growth", size, extra, "f128"], threads=threads))
    print(f"\nload {load:4.2f}  memory-only gallery grown to {r['size']} float 128 templates ({threads} search "
          f"threads): enrolment p50 {r['enrol_p50_us']:.1f} us, longest {r['enrol_max_ms']:.2f} ms, "
          f"{r['calls_over_1ms']} calls over 1 ms (last 10 % of the first {size} and the {extra} after); "
          + maintenance_text(r), flush=True)


def maintenance_text(r):
    return (f"first enrolment after it {r['first_enrol_ms']:.3f} ms, ordinary enrolment {r['enrol_ms']:.3f} ms, "
            f"remove_by_UUID {r['remove_uuid_ms']:.3f} ms (longest {r['remove_uuid_max_ms']:.3f}), "
            f"remove_by_identity {r['remove_identity_ms']:.3f} ms, top-1 search {r['top1_ms']:.2f} ms")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sizes", default="10000,100000,1000000")
    parser.add_argument("--configs", default="f128,c128,f512,c512,f768,c768")
    parser.add_argument("--threads", default="1,6")
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--load-size", type=int, default=1000000)
    parser.add_argument("--growth", default="1000000,100000", help="records, then records enrolled after them")
    parser.add_argument("--enrol", type=int, default=2000)
    parser.add_argument("--only", default="search,latency,crossover,maintenance,load,enrol")
    parser.add_argument("--settle", type=float, default=SETTLE_S,
                        help="seconds of quiet after a timing of the SDK or the read limit; after NumPy or FAISS "
                             f"{BLAS_SETTLE_S / SETTLE_S:g} times as long")
    parser.add_argument("--child")
    args = parser.parse_args()
    if args.child:
        kind, *rest = json.loads(args.child)
        {"search": child_search, "latency": child_latency, "load": child_load, "enrol": child_enrol,
         "growth": child_growth, "crossover": child_crossover}[kind](*rest)
        return
    only = args.only.split(",")
    threads = [int(t) for t in args.threads.split(",")]
    team = max(threads)
    os.environ["KVSDK_BENCH_SETTLE"] = str(args.settle)  # read by the children
    print(f"Load: the one-minute load average per usable CPU at the start of each row; rows started above "
          f"{HIGH_LOAD} are measured again, up to {ROW_ATTEMPTS} times, keeping the least loaded attempt.")
    with tempfile.TemporaryDirectory(prefix="kvsdk_bench_") as workdir:
        if "search" in only:
            print("1:N search, ns per template per probe (medians of alternating rounds); ratios: SDK/limit "
                  "(goal <= 1.15 for top1), NumPy/SDK and FAISS/SDK (above 1: SDK faster)")
            print(f"{'load':<6}{'config':<6}{'N':>9}{'thr':>4} {'case':<8}{'SDK':>9}{'NumPy':>9}{'FAISS':>9}"
                  f"{'limit':>9}  SDK/lim  NumPy/SDK FAISS/SDK")
            blas_printed = False
            for size in [int(s) for s in args.sizes.split(",")]:
                for config in args.configs.split(","):
                    for t in threads:
                        r, load = measured_row(
                            lambda: run_child(["search", config, size, t, workdir, args.rounds], threads=t))
                        if not blas_printed:
                            print(f"  (BLAS: {r['blas']}; FAISS {'present' if r['faiss'] else 'absent: skipped'})")
                            blas_printed = True
                        print_search(config, size, t, r, load)
                    if size >= 1000000:
                        os.remove(os.path.join(workdir, f"{config}_{size}.db"))
        if "latency" in only:
            runs = {}
            for t in (1, team):
                runs[t], load = measured_row(lambda: run_child(["latency", t, args.rounds], threads=t))
                r = runs[t]
                print(f"\nload {load:4.2f}  3-record gallery, {t} search threads: median {r['median_us']:.1f} us per "
                      f"call, p99 {r['p99_us']:.1f} us, max {r['max_us']:.0f} us")
            print(f"\nTop-1 per call (us) on memory galleries of float 128 templates: 1 thread / {team} threads")
            for size in GROWING:
                cells = [runs[t]["growing"][str(size)] for t in runs]
                print(f"  {size:>6} ({size * 512 / 2**20:5.1f} MB): " + " / ".join(f"{c:8.1f}" for c in cells))
            print(f"\nOne-pass read limit (us), 1 thread / {team} threads")
            for kib, row in runs[team]["crossover"].items():
                print(f"  {int(kib):>6} KiB: {row['1']:8.1f} / {row[str(team)]:8.1f}")
        if "crossover" in only:
            print_crossover(args.configs.split(","), team, args.rounds)
        if "maintenance" in only:
            size, extra = (int(x) for x in args.growth.split(","))
            print_growth(size, extra, team)
        if "load" in only:
            r, load = measured_row(lambda: run_child(["load", args.load_size, workdir], threads=team))
            per = r["rss"] / r["size"]
            print(f"\nload {load:4.2f}  load of {r['size']} float 128 templates from SQLite: {r['load_s']:.2f} s; "
                  f"resident growth {per:.0f} bytes per template = {r['rss'] / (r['templates'] + r['texts']):.3f}x of "
                  f"raw template bytes plus identities and UUIDs ({(r['templates'] + r['texts']) / r['size']:.0f} "
                  f"bytes); " + maintenance_text(r), flush=True)
        if "enrol" in only:
            print()
            for dbms, count in [("SQLITE", args.enrol), ("NONE", args.enrol * 10)]:
                r, load = measured_row(lambda: run_child(["enrol", dbms, count, workdir]))
                print(f"load {load:4.2f}  enrolment rate, {dbms}: {r['rate']:.0f} per second")


if __name__ == "__main__":
    main()
