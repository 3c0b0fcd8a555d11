# Entry points for people and CI. `make demo` and `make test` work on a
# fresh Debian machine: they install what is missing first.
BUILD ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
TSAN_BUILD ?= build-tsan
FFMPEG7_BUILD ?= build-ffmpeg7
SOAK_CYCLES ?= 10000
FUZZ_SECONDS ?= 300
# The sanitizer build runs one case in SWEEP_SAMPLE of the fault and damage
# sweeps (it is several times slower); SWEEP_SAMPLE=1 runs them all.
SWEEP_SAMPLE ?= 8
JOBS ?= $(shell nproc)
SAMPLE = $(BUILD)/sample/sample.mkv

.PHONY: all deps build test test-ffmpeg7 demo asan-test bench clean fuzz-build fuzz fuzz-ci tsan-test soak valgrind

all: build

deps:
	@bash scripts/install-deps.sh

# The build's own output is shown only when it fails.
build: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) >$(BUILD)/build.log 2>&1 || { cat $(BUILD)/build.log; exit 1; }

test: build
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The same build and tests against FFmpeg 7.1, in $(FFMPEG7_BUILD) of this
# tree, inside a Debian 13 root that scripts/debian13-root.sh makes once and
# keeps outside the clone.
test-ffmpeg7:
	@bash scripts/debian13-root.sh make test BUILD=$(FFMPEG7_BUILD) JOBS=$(JOBS)

$(SAMPLE): scripts/make-sample.sh
	@bash scripts/make-sample.sh $(SAMPLE)

demo: build $(SAMPLE)
	@$(BUILD)/orvi play $(SAMPLE) --output fake --status

asan-test: deps
	@cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DORVI_SANITIZE=ON >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS) >$(ASAN_BUILD)/build.log 2>&1 || { cat $(ASAN_BUILD)/build.log; exit 1; }
	@ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	 LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp:print_suppressions=0 \
	 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ORVI_SWEEP_SAMPLE=$(SWEEP_SAMPLE) \
	 ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

# The threads tests under ThreadSanitizer, on the fixtures of the plain build:
# players on many threads, and decoders on FFmpeg's threads (decoder_threads).
tsan-test: build
	@cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVI_SANITIZE_THREAD=ON >/dev/null
	@cmake --build $(TSAN_BUILD) -j $(JOBS) --target orvi_tests >$(TSAN_BUILD)/build.log 2>&1 || { cat $(TSAN_BUILD)/build.log; exit 1; }
	@bash tests/fixtures/make-fixtures.sh $(BUILD)/fixtures >/dev/null
	@ORVI_FIXTURES=$(CURDIR)/$(BUILD)/fixtures \
	 TSAN_OPTIONS=halt_on_error=1:suppressions=$(CURDIR)/tests/tsan.supp:print_suppressions=0 \
	 $(TSAN_BUILD)/tests/orvi_tests --gtest_filter='Threads.*:*DecoderThreads*'

# Open/play/seek/close cycles with the resident memory measured, then under
# valgrind's memcheck (errors, and definite leaks, fail it) whole playbacks,
# and the frame grabs, the frame checksums' and the SDL output's conversions
# at odd picture sizes, where swscale writes whole blocks of pixels past a
# row's end.
soak: build
	@bash tests/fixtures/make-fixtures.sh $(BUILD)/fixtures >/dev/null
	@ORVI_FIXTURES=$(CURDIR)/$(BUILD)/fixtures ORVI_SOAK_CYCLES=$(SOAK_CYCLES) \
	 $(BUILD)/tests/orvi_tests --gtest_filter='Soak.CyclesKeepMemoryFlat'
	@$(MAKE) --no-print-directory valgrind

valgrind: build
	@bash tests/fixtures/make-fixtures.sh $(BUILD)/fixtures >/dev/null
	@ORVI_FIXTURES=$(CURDIR)/$(BUILD)/fixtures valgrind --quiet --error-exitcode=1 --leak-check=full \
	 --suppressions=$(CURDIR)/tests/valgrind.supp \
	 --errors-for-leak-kinds=definite --show-leak-kinds=definite \
	 $(BUILD)/tests/orvi_tests --gtest_filter='Soak.FullPlaybacks:GrabSizes.*:Framemd5.TextEqualsTheFfmpegTools'
	@if [ -x $(BUILD)/tests/orvi_sdl_tests ]; then \
	 ORVI_FIXTURES=$(CURDIR)/$(BUILD)/fixtures valgrind --quiet --error-exitcode=1 --leak-check=full \
	 --suppressions=$(CURDIR)/tests/valgrind.supp \
	 --errors-for-leak-kinds=definite --show-leak-kinds=definite \
	 $(BUILD)/tests/orvi_sdl_tests --gtest_filter='SdlOutput.OddSizes*'; fi

# The fuzz targets of fuzz/, built with clang (the library with ASan, UBSan
# and the fuzzer's coverage); `make fuzz FUZZ_SECONDS=N [FUZZ_JOBS=J]` runs
# each for N seconds (FUZZ_JOBS processes each), `make fuzz-ci` a fixed number
# of inputs each with a fixed seed.
fuzz-build: deps
	@cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
	 -DCMAKE_CXX_COMPILER=clang++ -DORVI_FUZZ=ON -DORVI_TESTS=OFF >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_all >$(FUZZ_BUILD)/build.log 2>&1 || { cat $(FUZZ_BUILD)/build.log; exit 1; }

fuzz: fuzz-build
	@bash fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

fuzz-ci: fuzz-build
	@bash fuzz/run.sh --ci $(FUZZ_BUILD)

bench: build
	@bash bench/run.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) $(TSAN_BUILD) $(FFMPEG7_BUILD)
