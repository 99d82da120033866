#pragma once
// The thread of the process on which the networks of every calling thread run, but those of
// a main thread that calls alone.
//
// Each thread that opens an OpenMP region gets a thread pool of its own, and the OpenMP
// runtime lets pool members spin at their barriers only while the process's pooled threads
// fit its CPUs: a program with one SDK per thread would otherwise keep a pool per thread,
// and every team, even the one running, would then sleep and wake at each of a network's
// barriers (measured: six threads, which take turns on the interpreter lock anyway, made
// templates 3.6 times slower than six SDKs called in turn from one thread). Handing the
// networks to one thread keeps one pool whatever the number of callers: the main thread
// keeps its own while it calls alone, and once another thread has called, the main
// thread's calls are handed over too and its pool goes.
//
// Thread-safety: runOnNetworkThread() may be called from any thread; calls run one at a
// time, in the order they arrive.
#include <functional>

namespace Kestrova::Util {

// Runs body() on the process's network thread and returns when it has finished; an
// exception from body is rethrown here. Called on the network thread itself (from inside a
// body), or on the process's main thread while no other thread has called, it runs body() at
// once. A process forked from one that used the thread starts its own.
void runOnNetworkThread(const std::function<void()>& body);

}  // namespace Kestrova::Util
