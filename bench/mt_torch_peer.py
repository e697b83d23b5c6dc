"""The PyTorch peer of the engine's benchmarks, configured as a user tuning it
for a fixed number of cores would: every thread pool the process can start
(PyTorch's OpenMP pool, OpenBLAS's own pool, MKL's if present) sized to the
asked count, and idle OpenMP workers sleeping instead of spinning, so the BLAS
threads are not starved by them on pinned cores.

configure_environment() must run before numpy or torch is imported. The thread
counts are overridden whatever the caller set, as a peer that oversubscribes
its cores measures nothing; the OpenMP wait policy is PASSIVE unless the caller
chose one (the configuration printed says which). configure_torch() then sets
the counts that only the libraries themselves know and returns the
configuration that the benchmarks print beside the peer's figures, with the
cores the process may run on, so a peer asked for more threads than it has
cores is seen as such.
"""
import ctypes
import os

THREAD_VARIABLES = ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS", "GOTO_NUM_THREADS",
                    "BLIS_NUM_THREADS")


def configure_environment(threads):
    for name in THREAD_VARIABLES:
        os.environ[name] = str(threads)
    # Spinning OpenMP workers take the pinned cores from OpenBLAS's own threads
    # between products (a 4-thread peer then runs at a fifth of its speed).
    if os.environ.get("OMP_WAIT_POLICY"):
        os.environ["MT_PEER_WAIT_POLICY_FROM"] = "caller"
    else:
        os.environ["OMP_WAIT_POLICY"] = "PASSIVE"
        os.environ["MT_PEER_WAIT_POLICY_FROM"] = "peer default"
    # One pool per library is enough; nested regions would multiply threads.
    os.environ["OMP_MAX_ACTIVE_LEVELS"] = "1"


def loaded_blas():
    libs = set()
    with open("/proc/self/maps") as f:
        for line in f:
            parts = line.split()
            if len(parts) >= 6 and ("blas" in parts[-1] or "mkl" in parts[-1]):
                libs.add(parts[-1])
    return sorted(libs)


def _openblas(libs):
    for path in libs:
        if "openblas" in os.path.basename(path) or "openblas" in path:
            try:
                lib = ctypes.CDLL(path)
                lib.openblas_get_num_threads  # noqa: B018 (probe the symbol)
                return path, lib
            except (OSError, AttributeError):
                continue
    return None, None


def configure_torch(torch, threads):
    """Sets PyTorch's and its BLAS's thread counts; returns what was set."""
    torch.set_num_threads(threads)
    try:
        torch.set_num_interop_threads(1)
    except RuntimeError:  # already started: it only runs independent graph parts
        pass
    # A BLAS product loads the library (and starts its pool) before we look.
    torch.randn(64, 64) @ torch.randn(64, 64)
    libs = loaded_blas()
    cores = len(os.sched_getaffinity(0))
    config = {"torch": torch.__version__, "torch_threads": torch.get_num_threads(),
              "interop_threads": torch.get_num_interop_threads(),
              "omp_wait_policy": os.environ.get("OMP_WAIT_POLICY"),
              "wait_policy_from": os.environ.get("MT_PEER_WAIT_POLICY_FROM", "caller"),
              "cores": cores, "oversubscribed": threads > cores,
              "blas": [os.path.basename(l) for l in libs]}
    path, lib = _openblas(libs)
    if lib is not None:
        lib.openblas_set_num_threads(ctypes.c_int(threads))
        config["openblas_threads"] = lib.openblas_get_num_threads()
        try:
            config["openblas_parallel"] = {0: "sequential", 1: "pthreads", 2: "openmp"}.get(
                lib.openblas_get_parallel(), "?")
            lib.openblas_get_config.restype = ctypes.c_char_p
            config["openblas_config"] = lib.openblas_get_config().decode().strip()
        except AttributeError:
            pass
    return config, libs


def describe(config):
    """One line for the benchmark's output."""
    text = "torch %s, %d threads (interop %d) on %d cores%s, OMP_WAIT_POLICY=%s (%s)" % (
        config["torch"], config["torch_threads"], config["interop_threads"], config["cores"],
        " OVERSUBSCRIBED" if config["oversubscribed"] else "", config["omp_wait_policy"],
        config["wait_policy_from"])
    if "openblas_threads" in config:
        text += ", OpenBLAS %s %d threads" % (config.get("openblas_parallel", "?"), config["openblas_threads"])
        if "openblas_config" in config:
            text += " (%s)" % config["openblas_config"]
    else:
        text += ", BLAS " + (",".join(config["blas"]) or "none")
    return text
