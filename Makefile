# Thin driver: the real work is in the two CMake trees and the scripts under tools/ and bank/.
BUILD    ?= build
JOBS     ?= $(shell nproc 2>/dev/null || echo 2)
ARM_DIR  := $(BUILD)/arm
HOST_DIR := $(BUILD)/host
BANK_DIR := $(BUILD)/bank
SIM      := $(HOST_DIR)/s3cev40-sim
ELF      := $(ARM_DIR)/clock.elf
BANK     := $(BANK_DIR)/soundbank.bin
OUT      ?= out

# Keep the sub-makes that CMake generates from announcing every directory.
MAKEFLAGS += --no-print-directory

.PHONY: all run test bench fuzz firmware bank sim sim-program host-config deps clean docs soak coverage

all: firmware bank sim

deps:
	@tools/install-deps

# Installs missing packages only when a tool the build needs is absent.
$(BUILD)/.deps: tools/install-deps
	@tools/check-deps || tools/install-deps
	@mkdir -p $(BUILD) && touch $@

firmware: $(BUILD)/.deps
	@cmake -S firmware -B $(ARM_DIR) -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/arm-none-eabi.cmake \
	       -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(ARM_DIR) -j $(JOBS)

bank: $(BUILD)/.deps
	@bank/generate $(BANK_DIR)

host-config: $(BUILD)/.deps
	@cmake -S . -B $(HOST_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	       -DFIRMWARE_ELF=$(abspath $(ELF)) -DSOUND_BANK=$(abspath $(BANK)) >/dev/null

# The virtual board and every test program.
sim: host-config
	@cmake --build $(HOST_DIR) -j $(JOBS)

# Only the virtual board's program (what `make run` needs).
sim-program: host-config
	@cmake --build $(HOST_DIR) -j $(JOBS) --target s3cev40-sim

# Every test, with TMPDIR at a fresh folder of the run's own; fails too when a test leaves a
# file there or changes the source tree (tools/run-tests).
test: firmware bank sim
	@tools/run-tests $(HOST_DIR) $(JOBS)

bench: firmware bank sim
	@tools/bench $(SIM) $(ELF) $(BANK)

# The fuzz targets for FUZZ_SECONDS each (make test runs them for 20 s).
FUZZ_SECONDS ?= 600
fuzz: sim
	@tools/fuzz $(HOST_DIR) $(FUZZ_SECONDS)

# Random touches and presses for HOURS emulated hours (SEED= replays a run).
HOURS ?= 1
soak: firmware bank sim-program
	@tools/soak --sim $(SIM) --elf $(ELF) --bank $(BANK) --hours $(HOURS) $(if $(SEED),--seed $(SEED))

# The firmware's line coverage over every whole-system script and the tour, as an HTML
# report in $(OUT)/coverage/index.html (and the merged tracefile coverage.info beside it).
coverage: firmware bank sim-program
	@JOBS=$(JOBS) tools/coverage $(SIM) $(ELF) $(BANK) $(BUILD)/coverage $(OUT)/coverage

run: firmware bank sim-program
	@tools/run-demo $(SIM) $(ELF) $(BANK) $(OUT)

# The README's screenshots: the tour's screenshots, copied into docs/.
docs: firmware bank sim-program
	@tools/run-demo $(SIM) $(ELF) $(BANK) $(BUILD)/docs >/dev/null
	@cp $(BUILD)/docs/*.png docs/
	@echo "docs/: $$(cd $(BUILD)/docs && echo *.png)"

clean:
	rm -rf $(BUILD) $(OUT)
