"""What the bench scripts say of the machine a figure was measured on."""


def processor_name():
    """The processor's model name from /proc/cpuinfo, as a figure names it."""
    with open("/proc/cpuinfo", encoding="utf-8", errors="replace") as f:
        for line in f:
            if line.startswith("model name"):
                return line.split(":", 1)[1].strip()
    return "unknown processor"
