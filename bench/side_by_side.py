#!/usr/bin/env python3
"""The controller and its peer, side by side in one run.

The controller (a Release build, the simulated bench, a measurement started by
keys under a pseudo-terminal: varn_bench's BM_ProgramOnTerminal) and the peer
(../shared/peers/pymeasure_sweep.py, the same job written with PyMeasure) run
one after the other, interleaved, RUNS times each (default 3), for WINDOW
seconds of measuring each (default 120). Printed for both: min / median / max
of the CPU share of one core (schedstat, all threads), wakeups per second
(voluntary context switches, all threads), system calls per second (strace -c
over a window of its own), peak resident memory and bytes per second to the
terminal, and the ratio peer / controller of the medians.

  bench/side_by_side.py [--runs N] [--window S] [--build DIR] [--binary VARN]

--binary measures another build of the controller with this build's driver
(for figures before and after a change). Without PyMeasure (Debian package
python3-pymeasure) the controller is measured alone.
"""
import argparse
import glob
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
PEER = os.path.normpath(os.path.join(ROOT, '..', 'shared', 'peers', 'pymeasure_sweep.py'))
FIGURES = [
    ('cpu_percent', 'CPU share of one core, %', '%.4f'),
    ('wakeups_per_s', 'wakeups per second', '%.2f'),
    ('syscalls_per_s', 'system calls per second', '%.1f'),
    ('peak_rss_mb', 'peak resident memory, MB', '%.1f'),
    ('bytes_per_s', 'bytes per second to the terminal', '%.1f'),
]


def python_with_pymeasure():
    """The Debian interpreter carries the Debian package; others may have it too."""
    for python in ('/usr/bin/python3', shutil.which('python3')):
        if python and subprocess.run([python, '-c', 'import pymeasure'],
                                     capture_output=True).returncode == 0:
            return python
    return None


def controller_run(varn_bench, binary, window):
    env = dict(os.environ, VARN_BENCH_RUN_SECONDS=str(window), VARN_BENCH_IDLE_SECONDS='10',
               VARN_BENCH_SYSCALL_SECONDS='20', VARN_BENCH_KEY_PRESSES='10')
    if binary:
        env['VARN_BENCH_BINARY'] = binary
    out = subprocess.run([varn_bench, '--benchmark_filter=BM_ProgramOnTerminal',
                          '--benchmark_format=json'], env=env, capture_output=True, text=True)
    try:
        bench = json.loads(out.stdout)['benchmarks'][0]
    except (ValueError, KeyError, IndexError):
        sys.exit('varn_bench gave no result:\n' + out.stdout + out.stderr)
    if bench.get('error_occurred'):
        sys.exit('varn_bench: ' + bench.get('error_message', '?'))
    return {
        'cpu_percent': bench['run_cpu_percent_schedstat'],
        'wakeups_per_s': bench['run_wakeups_per_s'],
        'syscalls_per_s': bench['run_syscalls_per_s'],
        'peak_rss_mb': bench['peak_rss_MB'],
        'bytes_per_s': bench['run_bytes_per_s'],
        'idle_cpu_percent': bench['idle_cpu_percent_schedstat'],
        'idle_wakeups_per_s': bench['idle_wakeups_per_s'],
        'idle_syscalls_per_s': bench['idle_syscalls_per_s'],
        'key_median_ms': bench['key_running_median_ms'],
        'key_p99_ms': bench['key_running_p99_ms'],
        'key_max_ms': bench['key_running_max_ms'],
    }


def task_sum(pid, name, field):
    total = 0
    for task in glob.glob('/proc/%d/task/*' % pid):
        try:
            with open(os.path.join(task, name)) as f:
                text = f.read()
        except OSError:
            continue
        if name == 'schedstat':
            total += int(text.split()[0])
        else:
            for line in text.splitlines():
                if line.startswith(field + ':'):
                    total += int(line.split()[1])
    return total


def status_kb(pid, field):
    with open('/proc/%d/status' % pid) as f:
        for line in f:
            if line.startswith(field + ':'):
                return int(line.split()[1])
    return 0


def syscalls_over(pid, seconds):
    strace = shutil.which('strace')
    if not strace:
        return -1.0
    with tempfile.NamedTemporaryFile(suffix='.strace', delete=False) as f:
        path = f.name
    tracer = subprocess.Popen([strace, '-c', '-f', '-q', '-o', path, '-p', str(pid)],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(0.3)
    start = time.monotonic()
    time.sleep(seconds)
    tracer.send_signal(signal.SIGINT)
    tracer.wait()
    elapsed = time.monotonic() - start
    calls = -1
    with open(path) as f:
        for line in f:
            if line.rstrip().endswith('total'):
                calls = int(line.split()[3])
    os.unlink(path)
    return calls / elapsed if calls >= 0 else -1.0


def peer_run(python, window):
    """The peer measured over the same window, after its start-up."""
    settle_s, strace_s = 5, 20
    peer = subprocess.Popen([python, PEER, str(window + settle_s + strace_s + 10)],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    time.sleep(settle_s)
    run0, sw0, t0 = task_sum(peer.pid, 'schedstat', ''), task_sum(
        peer.pid, 'status', 'voluntary_ctxt_switches'), time.monotonic()
    time.sleep(window)
    run1, sw1, t1 = task_sum(peer.pid, 'schedstat', ''), task_sum(
        peer.pid, 'status', 'voluntary_ctxt_switches'), time.monotonic()
    syscalls = syscalls_over(peer.pid, strace_s)
    rss = status_kb(peer.pid, 'VmHWM') / 1024.0
    peer.terminate()
    peer.wait()
    wall = t1 - t0
    return {
        'cpu_percent': 100.0 * (run1 - run0) / 1e9 / wall,
        'wakeups_per_s': (sw1 - sw0) / wall,
        'syscalls_per_s': syscalls,
        'peak_rss_mb': rss,
        'bytes_per_s': 0.0,  # the peer draws no terminal screen
    }


def line(name, values, fmt):
    return '  %-34s %s / %s / %s' % (name, fmt % min(values), fmt % statistics.median(values),
                                     fmt % max(values))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--runs', type=int, default=3)
    parser.add_argument('--window', type=int, default=120)
    parser.add_argument('--build', default=os.environ.get('VARN_BUILD_DIR',
                                                          os.path.join(ROOT, 'build-release')))
    parser.add_argument('--binary', help='the controller to measure (default: the build\'s)')
    args = parser.parse_args()
    if not os.path.exists(os.path.join(args.build, 'build.ninja')) and not os.path.exists(
            os.path.join(args.build, 'Makefile')):
        subprocess.run(['cmake', '-S', ROOT, '-B', args.build, '-DCMAKE_BUILD_TYPE=Release',
                        '-DVARN_TESTS=OFF'], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(['cmake', '--build', args.build, '--target', 'varn', 'varn_bench'],
                   check=True, stdout=subprocess.DEVNULL)
    varn_bench = os.path.join(args.build, 'varn_bench')
    python = python_with_pymeasure() if os.path.exists(PEER) else None
    if python is None:
        print('The peer is not measured: it needs %s and PyMeasure '
              '(sudo apt-get install python3-pymeasure).' % PEER)
    mine, theirs = [], []
    for run in range(args.runs):
        print('run %d of %d: the controller (%d s) ...' % (run + 1, args.runs, args.window),
              flush=True)
        mine.append(controller_run(varn_bench, args.binary, args.window))
        if python:
            print('run %d of %d: the peer (%d s) ...' % (run + 1, args.runs, args.window),
                  flush=True)
            theirs.append(peer_run(python, args.window))
    print('\nwhile measuring, min / median / max over %d runs of %d s' % (args.runs, args.window))
    for key, name, fmt in FIGURES:
        print(name)
        print(line('controller', [m[key] for m in mine], fmt))
        if theirs:
            print(line('peer', [t[key] for t in theirs], fmt))
            c = statistics.median(m[key] for m in mine)
            p = statistics.median(t[key] for t in theirs)
            if c > 0 and p > 0:
                print('  %-34s %.1f' % ('ratio peer / controller', p / c))
    print('controller idle on the status screen')
    for key, name in (('idle_cpu_percent', 'CPU share, %'), ('idle_wakeups_per_s', 'wakeups/s'),
                      ('idle_syscalls_per_s', 'system calls/s')):
        print(line(name, [m[key] for m in mine], '%.4f'))
    print('controller key to screen while measuring, ms')
    for key in ('key_median_ms', 'key_p99_ms', 'key_max_ms'):
        print(line(key[4:-3], [m[key] for m in mine], '%.2f'))


if __name__ == '__main__':
    main()
