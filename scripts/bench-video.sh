#!/usr/bin/env bash
# Frames per second of `amplexa` on video, beside ffmpeg's own Lanczos scale of
# the same clips, and beside the filter procedure alone (bench_pipeline), all
# in one run: 640x480 -> 1920x1080 and 1920x1080 -> 3840x2160, 4:2:0 8-bit
# YUV4MPEG2 clips made with ffmpeg's testsrc2, on one thread and on all cores,
# output to a pipe into /dev/null. Prints a table of rates and ratios, then
# where amplexa's time went (its --timings) for each case. amplexa runs with
# the default settings, with the stages off and with every stage on.
#
#   bash scripts/bench-video.sh                (builds build/native if needed)
#
# Then a video file in and out: an H.264 clip with AAC audio, 640x480 ->
# 1920x1080 into H.264 (MP4) and FFV1 (Matroska), beside its parts timed
# alone: ffmpeg's decode of the clip, ffmpeg's encode of the upscaled frames,
# and amplexa on the same frames as YUV4MPEG2 (the filter path).
#
# Environment: AMPLEXA_BENCH_RUNS (timed runs per case, the median is shown;
# default 5), AMPLEXA_BENCH_SD_FRAMES, AMPLEXA_BENCH_HD_FRAMES and
# AMPLEXA_BENCH_FILE_FRAMES (clip lengths; default 600, 120 and 150),
# AMPLEXA_JOBS (build parallelism), TMPDIR.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
runs=${AMPLEXA_BENCH_RUNS:-5}
sd_frames=${AMPLEXA_BENCH_SD_FRAMES:-600}
hd_frames=${AMPLEXA_BENCH_HD_FRAMES:-120}
file_frames=${AMPLEXA_BENCH_FILE_FRAMES:-150}
jobs=${AMPLEXA_JOBS:-$(nproc)}
all=$(nproc)
native=build/native

for tool in ffmpeg cmake awk; do
    command -v "$tool" >/dev/null || { echo "bench-video: $tool is missing (run scripts/setup.sh)" >&2; exit 1; }
done
cmake -S . -B "$native" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$native" -j "$jobs" --target amplexa grandel2 bench_pipeline >/dev/null
amplexa=$native/bin/amplexa
pipeline=$native/bin/bench_pipeline

work=$(mktemp -d "${TMPDIR:-/tmp}/amplexa-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# name source-size target-size frames
cases=("sd 640x480 1920x1080 $sd_frames" "hd 1920x1080 3840x2160 $hd_frames")

for c in "${cases[@]}"; do
    read -r name source _ frames <<<"$c"
    ffmpeg -v error -f lavfi -i "testsrc2=size=$source:rate=25" -frames:v "$frames" -pix_fmt yuv420p \
        -f yuv4mpegpipe -y "$work/$name.y4m"
done

now() { date +%s.%N; }

# Wall-clock seconds of one run of a command (output to /dev/null).
seconds_of() {
    local start end
    start=$(now)
    "$@" >/dev/null
    end=$(now)
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }'
}

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# The median wall-clock seconds of $runs runs of a command.
median_seconds() {
    local times=() r
    for ((r = 0; r < runs; ++r)); do times+=("$(seconds_of "$@")"); done
    median "${times[@]}"
}

fps() { awk -v f="$1" -v s="$2" 'BEGIN { printf "%.1f", f / s }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0) ? a / b : 0 }'; }

# The filter procedure's own time per frame (ms) from the pipeline benchmark:
# func_proc/<geometry>/stages:<stages>/threads:<n>.
declare -A filter_ms
echo "bench-video: timing the filter procedure alone (bench_pipeline)..." >&2
pattern='^func_proc/(640x480->1920x1080|1920x1080->3840x2160)/stages:(default|off)/threads:('"1|$all"')/'
# (Console output: the CSV reporter refuses the benchmarks' differing counters.)
while read -r benchmark real unit _; do
    [ "$unit" = ms ] || continue
    key=$(sed -E 's#func_proc/([^/]+)/stages:([a-z]+)/threads:([0-9]+)/.*#\1 \2 \3#' <<<"$benchmark")
    filter_ms[$key]=$real
done < <("$pipeline" --benchmark_filter="$pattern" --benchmark_min_time=0.5 --benchmark_color=false 2>/dev/null |
    grep '^func_proc/')

# Every stage of the procedure on, as bench_pipeline's stages:all has them.
every_stage=(--noise 20 --sharpness 50 --deblur 2 --jaggy)
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
rows=()
timings=()
for c in "${cases[@]}"; do
    read -r name source target frames <<<"$c"
    clip=$work/$name.y4m
    width=${target%x*}
    height=${target#*x}
    for threads in 1 "$all"; do
        echo "bench-video: $source -> $target, $threads thread(s)..." >&2
        # The four take turns, so that a disturbance hits them alike.
        d=() o=() a=() f=()
        for ((r = 0; r < runs; ++r)); do
            d+=("$(seconds_of "$amplexa" "$clip" -s "$target" -o - -q -j "$threads")")
            o+=("$(seconds_of "$amplexa" "$clip" -s "$target" -o - -q -j "$threads" --deblur 0 --noise 0 \
                --sharpness 0 --no-jaggy)")
            a+=("$(seconds_of "$amplexa" "$clip" -s "$target" -o - -q -j "$threads" "${every_stage[@]}")")
            f+=("$(seconds_of ffmpeg -v error -threads "$threads" -filter_threads "$threads" -i "$clip" \
                -vf "scale=$width:$height:flags=lanczos" -f yuv4mpegpipe -)")
        done
        t_default=$(median "${d[@]}")
        t_off=$(median "${o[@]}")
        t_all=$(median "${a[@]}")
        t_ffmpeg=$(median "${f[@]}")
        f_default=$(fps "$frames" "$t_default")
        f_off=$(fps "$frames" "$t_off")
        f_all=$(fps "$frames" "$t_all")
        f_ffmpeg=$(fps "$frames" "$t_ffmpeg")
        proc_default=${filter_ms["$source->$target default $threads"]:-0}
        proc_off=${filter_ms["$source->$target off $threads"]:-0}
        p_default=$(awk -v ms="$proc_default" 'BEGIN { printf "%.1f", (ms > 0) ? 1000 / ms : 0 }')
        p_off=$(awk -v ms="$proc_off" 'BEGIN { printf "%.1f", (ms > 0) ? 1000 / ms : 0 }')
        rows+=("$(printf '| %s -> %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |' "$source" "$target" \
            "$threads" "$f_default" "$f_off" "$f_all" "$f_ffmpeg" "$p_default" "$p_off" \
            "$(ratio "$f_default" "$f_ffmpeg")" "$(ratio "$f_all" "$f_ffmpeg")" "$(ratio "$f_default" "$p_default")" \
            "$(ratio "$f_off" "$p_off")")")
        timings+=("$source -> $target, $threads thread(s), defaults:"$'\n'"$("$amplexa" "$clip" -s "$target" -o - -q \
            -j "$threads" --timings 2>&1 >/dev/null)")
        timings+=("$source -> $target, $threads thread(s), every stage:"$'\n'"$("$amplexa" "$clip" -s "$target" -o - \
            -q -j "$threads" "${every_stage[@]}" --timings 2>&1 >/dev/null)")
    done
done

echo
echo "amplexa and ffmpeg on testsrc2 clips, 4:2:0 8-bit, output piped to /dev/null; median of $runs runs;"
echo "$all processors; load average before $load_before, after $(cut -d' ' -f1-3 /proc/loadavg)."
echo "fps: frames per second. filter: the frame procedure alone, from bench_pipeline (its own test frame)."
echo
echo "every stage: $(printf '%s ' "${every_stage[@]}")(bench_pipeline's stages:all)."
echo
echo "| geometry | threads | amplexa fps | amplexa stages off fps | amplexa every stage fps | ffmpeg lanczos fps | filter fps | filter stages off fps | amplexa / ffmpeg | every stage / ffmpeg | amplexa / filter | stages off / filter |"
echo "|---|---|---|---|---|---|---|---|---|---|---|---|"
printf '%s\n' "${rows[@]}"
echo
echo "Where amplexa's time went (thread time per frame of each step; steps overlap):"
for t in "${timings[@]}"; do
    echo
    echo "$t"
done

# Video files in and out, on all cores.
echo "bench-video: video files, 640x480 -> 1920x1080..." >&2
ffmpeg -v error -f lavfi -i "testsrc2=size=640x480:rate=25" -f lavfi -i "sine=f=440:sample_rate=48000" \
    -frames:v "$file_frames" -pix_fmt yuv420p -c:v libx264 -crf 18 -c:a aac -shortest -y "$work/file.mp4"
ffmpeg -v error -i "$work/file.mp4" -map 0:v -f yuv4mpegpipe -y "$work/file.y4m"
"$amplexa" "$work/file.y4m" -s 1920x1080 -o "$work/file-out.y4m" -q
t_decode=$(median_seconds ffmpeg -v error -threads "$all" -i "$work/file.mp4" -map 0:v -f null -)
t_stream=$(median_seconds "$amplexa" "$work/file.y4m" -s 1920x1080 -o - -q)
file_rows=()
for codec in "mp4 libx264 -crf 18" "mkv ffv1 -level 3 -slices 16 -slicecrc 1"; do
    read -r ext encoder options <<<"$codec"
    # shellcheck disable=SC2086  # the encoder's options are words
    t_encode=$(median_seconds ffmpeg -v error -i "$work/file-out.y4m" -c:v "$encoder" $options -y "$work/encoded.$ext")
    t_file=$(median_seconds "$amplexa" "$work/file.mp4" -s 1920x1080 -o "$work/out.$ext" --codec "$encoder" -y -q)
    parts=$(awk -v a="$t_decode" -v b="$t_encode" -v c="$t_stream" 'BEGIN { printf "%.6f", a + b + c }')
    file_rows+=("$(printf '| %s (%s) | %s | %s | %s | %s | %s | %s |' "$ext" "$encoder" "$(fps "$file_frames" "$t_file")" \
        "$(fps "$file_frames" "$t_decode")" "$(fps "$file_frames" "$t_encode")" "$(fps "$file_frames" "$t_stream")" \
        "$(fps "$file_frames" "$parts")" "$(ratio "$t_file" "$parts")")")
done
echo
echo "Video files, 640x480 -> 1920x1080, H.264 + AAC in, $file_frames frames, all $all cores; median of $runs runs."
echo "decode: ffmpeg decoding the clip alone; encode: ffmpeg encoding the upscaled frames alone (from YUV4MPEG2);"
echo "filter path: amplexa on the same frames as YUV4MPEG2; parts: the three one after another."
echo
echo "| output | amplexa file fps | decode fps | encode fps | filter path fps | parts fps | file time / parts time |"
echo "|---|---|---|---|---|---|---|"
printf '%s\n' "${file_rows[@]}"
