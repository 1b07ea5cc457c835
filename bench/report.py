"""The benchmarks' report: one table of the cases and the ratios to their
references, in the form bench/run.py prints them."""
import statistics

def fmt(v, form):
    return "-" if v is None else format(v, form)


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def run_rate(run, unit, mib):
    return run.count / run.seconds if unit == "files/s" else mib / run.seconds


def print_ratios(ratios, keyed, out):
    """Each ratio is the median of the ratios of the n-th runs of the case and
    its reference (a failed run leaves its pair out)."""
    lines = []
    for what, key, ref in ratios:
        if key in keyed and ref in keyed:
            (_, _, ra, ua, ma), (_, _, rb, ub, mb) = keyed[key], keyed[ref]
            pairs = [run_rate(x, ua, ma) / run_rate(y, ub, mb) for x, y in zip(ra, rb)
                     if x is not None and y is not None]
            if pairs:
                lines.append(f"| {what} | {median(pairs):.2f} | {len(pairs)} | "
                             f"{min(pairs):.2f}-{max(pairs):.2f} |")
    if lines:
        print("\n| ratio (median of run pairs, same run) | value | pairs | range |\n"
              "|---|---|---|---|",
              file=out)
        print("\n".join(lines), file=out)


def summarise(row):
    case, label, results, unit, mib = row
    results = [r for r in results if r is not None]
    if not results:
        return [str(case), label, "0", "failed", "-", "-", "-", "-"]
    if unit == "idle":
        r = results[0]
        pct = 100.0 * r.rx_cpu / r.seconds
        value = (f"{pct:.3f} % core, {fmt(r.wakeups, '.1f')} wake-ups/s, "
                 f"{fmt(r.syscalls, '.1f')} syscalls/s")
        return [str(case), label, "1", value, "-", fmt(r.rx_cpu, ".3f"), "-",
                fmt(r.rx_hwm, ".1f")]
    if unit == "files/s":
        rate = median([r.count / r.seconds for r in results])
        value = f"{rate:.0f} files/s"
    else:
        rates = [mib / r.seconds for r in results]
        value = f"{median(rates):.3g} ({min(rates):.3g}-{max(rates):.3g})"
    return [str(case), label, str(len(results)), value,
            fmt(median([r.tx_cpu for r in results]), ".3f"),
            fmt(median([r.rx_cpu for r in results]), ".3f"),
            fmt(median([r.tx_hwm for r in results]), ".1f"),
            fmt(median([r.rx_hwm for r in results]), ".1f")]


HEAD = ["case", "what", "runs", "median MB/s (range)", "CPU s send", "CPU s recv",
        "RSS MiB send", "RSS MiB recv"]


def print_row(row, out):
    print("  " + " | ".join(summarise(row)), file=out, flush=True)


def print_table(rows, out):
    lines = [HEAD] + [summarise(r) for r in rows]
    widths = [max(len(l[i]) for l in lines) for i in range(len(HEAD))]
    for n, l in enumerate(lines):
        print("| " + " | ".join(c.ljust(w) for c, w in zip(l, widths)) + " |", file=out)
        if n == 0:
            print("|" + "|".join("-" * (w + 2) for w in widths) + "|", file=out)
    print("\nMB/s: MiB of file data per second, process start to file complete; medians.",
          file=out)
