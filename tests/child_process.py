"""Test code run in a fresh interpreter.

The gallery, the logger's level and the thread team are process-wide, and some cases must
crash, block, fork or hold a lock without taking the test session with them; those run in a
child of their own. A child sees the build's module and this folder.

A function of a test module runs with JSON arguments; its return value comes back as JSON
on a marked last line of its standard output, after anything it printed. Tuples and the
module's enum values keep their type on the way. A Server child instead answers calls one
at a time over a pipe of its own, its output going where this process's goes.
"""
import builtins
import json
import os
import select
import subprocess
import sys
import time
import traceback
from pathlib import Path

import kvsdk

TESTS = Path(__file__).resolve().parent
TIMEOUT = 300
RESULT_MARK = "child result: "

_FUNCTION_CODE = """\
import sys
sys.path.insert(0, {tests!r})
import child_process
import {module} as m
result = m.{function}(*child_process.decode(sys.argv[1]))
print(child_process.RESULT_MARK + child_process.encode(result), flush=True)
"""


def environment(extra=None):
    """This process's environment with its import path, so a child finds the same module."""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    env.update(extra or {})
    return env


def run(argv, env=None, timeout=TIMEOUT, check=True, **options):
    """Runs `python argv...` to its end; with check, fails the test with the child's output
    unless it exits with 0."""
    completed = subprocess.run([sys.executable, *map(str, argv)], capture_output=True, text=True,
                               env=environment(env), timeout=timeout, **options)
    if check:
        assert completed.returncode == 0, (f"the child exited with {completed.returncode}:\n"
                                           f"{completed.stdout}\n{completed.stderr}")
    return completed


def start(argv, env=None, stdin=False, capture=True, **options):
    """Starts `python argv...` and returns its Popen, reading text from its standard output
    and error unless not capture (and writing to its input with stdin); the caller waits for it."""
    output = subprocess.PIPE if capture else None
    return subprocess.Popen([sys.executable, *map(str, argv)], stdin=subprocess.PIPE if stdin else None,
                            stdout=output, stderr=output, text=True, env=environment(env), **options)


def read_until(process, line):
    """Reads the child's standard output up to the line `line`; fails if the child ends first."""
    for got in process.stdout:
        if got.rstrip("\n") == line:
            return
    raise AssertionError(f"the child ended (exit {process.wait()}) before writing {line!r}:\n{process.stderr.read()}")


def run_code(code, *args, **options):
    """Runs a snippet; its arguments are sys.argv[1:], as strings."""
    return run(["-c", code, *args], **options)


def start_code(code, *args, **options):
    return start(["-c", code, *args], **options)


def function_argv(module, function, *args):
    return ["-c", _FUNCTION_CODE.format(tests=str(TESTS), module=module, function=function), encode(list(args))]


def run_function(module, function, *args, **options):
    """Runs module.function(*args) in a child; result(completed.stdout) gives its return value."""
    return run(function_argv(module, function, *args), **options)


def start_function(module, function, *args, **options):
    return start(function_argv(module, function, *args), **options)


def call_in_child(function, *args, **options):
    """The return value of function(*args), a module-level function, run in a child; what the
    child wrote is written here, where capfd sees it."""
    completed = run_function(function.__module__, function.__name__, *args, **options)
    sys.stdout.write("".join(line for line in completed.stdout.splitlines(True) if not line.startswith(RESULT_MARK)))
    sys.stderr.write(completed.stderr)
    return result(completed.stdout)


def case_runner(module):
    """run(function, *args) for the scenarios of one test module: each runs in a child that
    must exit with 0; gives the child's standard output (the log lines go there too)."""
    def run_case(function, *args):
        return run_function(module, function, *args).stdout
    return run_case


def result(stdout):
    """The return value a function child wrote as its last marked line."""
    marked = [line for line in stdout.splitlines() if line.startswith(RESULT_MARK)]
    assert marked, f"the child wrote no result:\n{stdout}"
    return decode(marked[-1][len(RESULT_MARK):])


def encode(value):
    return json.dumps(_tagged(value))


def decode(text):
    return json.loads(text, object_hook=_untagged)


def _tagged(value):
    if isinstance(value, tuple):
        return {"tuple": [_tagged(v) for v in value]}
    if isinstance(value, list):
        return [_tagged(v) for v in value]
    if isinstance(value, dict):
        return {key: _tagged(v) for key, v in value.items()}
    if hasattr(type(value), "__members__"):  # a pybind11 enum value
        return {"enum": type(value).__name__, "name": value.name}
    return value


def _untagged(value):
    if "tuple" in value and len(value) == 1:
        return tuple(value["tuple"])
    if "enum" in value and len(value) == 2:
        return getattr(kvsdk, value["enum"]).__members__[value["name"]]
    return value


_SERVER_CODE = """\
import sys
sys.path.insert(0, {tests!r})
import child_process
import {module} as m
child_process.serve(m.{function}(*child_process.decode(sys.argv[1])), int(sys.argv[2]), int(sys.argv[3]))
"""


class Server:
    """A child that runs handler = module.function(*args), then answers each request with
    handler(*request), in order, until closed. Its output goes to this process's."""

    def __init__(self, module, function, *args):
        requests_read, self._requests = os.pipe()
        self._replies, replies_write = os.pipe()
        code = _SERVER_CODE.format(tests=str(TESTS), module=module, function=function)
        self._process = start(["-c", code, encode(list(args)), requests_read, replies_write], capture=False,
                              pass_fds=(requests_read, replies_write))
        os.close(requests_read)
        os.close(replies_write)
        self._sent = self._received = 0
        self._waiting = {}  # replies read while looking for a later one
        self._buffer = b""

    def submit(self, *request):
        """Sends a request; the Reply's result(timeout) gives the handler's answer."""
        os.write(self._requests, (encode(list(request)) + "\n").encode())
        self._sent += 1
        return Reply(self, self._sent)

    def call(self, *request, timeout=TIMEOUT):
        return self.submit(*request).result(timeout)

    def answer(self, number, timeout):
        """The answer to the number-th request, waiting up to timeout seconds for it."""
        deadline = time.monotonic() + timeout
        while number not in self._waiting:
            line = self._read_line(deadline)
            self._received += 1
            self._waiting[self._received] = decode(line)
        ok, value = self._waiting.pop(number)
        if ok:
            return value
        # The handler's error raised here as its own type where that is a built-in one, so a
        # test can expect it as if the call were local.
        name, message, trace = value
        error_type = getattr(builtins, name, None)
        if not (isinstance(error_type, type) and issubclass(error_type, Exception)):
            error_type = AssertionError
        error = error_type(message)
        error.add_note(f"in the child:\n{trace}")
        raise error

    def _read_line(self, deadline):
        while b"\n" not in self._buffer:
            remaining = deadline - time.monotonic()
            if remaining <= 0 or not select.select([self._replies], [], [], remaining)[0]:
                raise TimeoutError("the child did not answer in time")
            chunk = os.read(self._replies, 65536)
            if not chunk:
                raise AssertionError(f"the child ended (exit {self._process.wait()}) without answering")
            self._buffer += chunk
        line, self._buffer = self._buffer.split(b"\n", 1)
        return line.decode()

    def close(self, timeout=TIMEOUT):
        """Ends the child once it has answered everything sent."""
        os.close(self._requests)
        try:
            self._process.wait(timeout)
        except subprocess.TimeoutExpired:
            self._process.kill()
            raise
        finally:
            os.close(self._replies)


class Reply:
    def __init__(self, server, number):
        self._server = server
        self._number = number

    def result(self, timeout=TIMEOUT):
        return self._server.answer(self._number, timeout)


def serve(handler, requests, replies):
    """The child's side of Server: answers until the requests pipe closes."""
    with os.fdopen(requests) as incoming, os.fdopen(replies, "w") as outgoing:
        for line in incoming:
            try:
                answer = (True, handler(*decode(line)))
            except Exception as error:  # the test in the parent reports it
                answer = (False, (type(error).__name__, str(error), traceback.format_exc()))
            outgoing.write(encode(answer) + "\n")
            outgoing.flush()
