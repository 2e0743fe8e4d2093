#pragma once

// The CPU quota of this process's control groups, read from the files the
// kernel keeps for them: the back end's own, shared with its tests.

// The whole processors the tightest quota on the process's group or any
// group above it allows (each quota per period rounded up), or 0 where none
// is set. groupsFile lists the process's groups as /proc/self/cgroup does;
// hierarchies are looked for under mountRoot as under /sys/fs/cgroup: the
// unified one at its root, the legacy cpu one in "cpu" or "cpu,cpuacct".
[[nodiscard]] unsigned QuotaBoundFrom(const char* groupsFile, const char* mountRoot);
