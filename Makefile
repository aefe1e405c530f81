# Two commands do all set-up on a fresh machine:
#   make run    builds the application (release) and starts it
#   make test   builds the test build (ASan + UBSan) and runs every test,
#               then the fuzz targets (make fuzz), then builds the Debian
#               package and tests it by installing it (make package-test)
BUILD ?= build
CMAKE_FLAGS ?=

.PHONY: run test release asan demo relay-demo deps test-deps fuzz fuzz-build package package-test relay-scale clean

run: release
	$(BUILD)/release/bin/devidaz-azod

deps:
	scripts/bootstrap

test-deps:
	scripts/bootstrap --test
	npm ci --prefix tests/outputs/web --no-audit --no-fund --loglevel=error

release: deps
	cmake -S . -B $(BUILD)/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DDZ_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build $(BUILD)/release

# The Debian package, from the release build: $(BUILD)/release/devidaz-azod_<version>_<arch>.deb
package: release
	cmake --build $(BUILD)/release --target package

# lintian, then install, smoke test and removal of the package on this machine (root or sudo).
PACKAGE_TEST = tests/package/install_test.sh $$(ls -t $(BUILD)/release/devidaz-azod_*.deb | head -n1) \
  $(BUILD)/release/artifacts
package-test: package
	$(PACKAGE_TEST)

# The whole flow without an API key: a local stand-in for the Live API answers
# each spoken sentence with captions and speech; the application runs with a
# settings file in a temporary home that points at it.
DEMO_PORT ?= 8765
demo: deps
	cmake -S . -B $(BUILD)/demo -G Ninja -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)
	cmake --build $(BUILD)/demo --target devidaz-azod fake-live-server
	@home=$$(mktemp -d); \
	$(BUILD)/demo/bin/fake-live-server --port $(DEMO_PORT) --scenario tools/session/scenarios/demo.json & server=$$!; \
	printf '{"live_api_url": "ws://127.0.0.1:$(DEMO_PORT)", "obs_enabled": true, "ai_notice_shown": true}' \
	  > $$home/.devidaz-azod-config.json; \
	HOME=$$home GEMINI_API_KEY=demo-key $(BUILD)/demo/bin/devidaz-azod; \
	kill $$server; rm -rf $$home

# One devidaz-relay and its own Redis on this computer (temporary folder, free
# ports, an event "demo"): prints the viewer page's address and where the
# application publishes; Ctrl-C stops both.
relay-demo:
	scripts/bootstrap --relay
	cmake -S . -B $(BUILD)/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DDZ_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build $(BUILD)/release --target devidaz-relay
	scripts/relay-demo $(BUILD)/release/bin/devidaz-relay

asan: test-deps
	cmake -S . -B $(BUILD)/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DDZ_SANITIZE=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD)/asan

# devidaz-relay's scale test at full size (root; see packaging/relay/README.md):
# Release builds of the relay and its load tool, then 20,000 readers through
# HAProxy to three relays, one relay and the Redis primary killed mid-run.
# `make test` runs it with 500 readers (ctest relay.scale).
RELAY_READERS ?= 20000
relay-scale: test-deps
	cmake -S . -B $(BUILD)/relay-scale -G Ninja -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)
	cmake --build $(BUILD)/relay-scale --target devidaz-relay relay_load
	tests/relay/scale_test.sh --readers $(RELAY_READERS) --sources 8 --steady 30 --after-relay-kill 30 \
	  --after-primary-kill 30 --relay $(BUILD)/relay-scale/bin/devidaz-relay --load $(BUILD)/relay-scale/bin/relay_load

# libFuzzer targets (clang, tests/fuzz): each runs FUZZ_SECONDS on a copy of
# its seeds; `make fuzz FUZZ_SECONDS=5` is a quick check.
FUZZ_SECONDS ?= 60
FUZZ_CTEST = ctest --test-dir $(BUILD)/fuzz -L fuzz -j2 --output-on-failure

fuzz-build: test-deps
	cmake -S . -B $(BUILD)/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DDZ_FUZZ=ON -DDZ_TESTS=OFF -DDZ_FUZZ_SECONDS=$(FUZZ_SECONDS) $(CMAKE_FLAGS)
	cmake --build $(BUILD)/fuzz --target fuzzers

fuzz: fuzz-build
	$(FUZZ_CTEST)

test: asan fuzz-build package
	scripts/with-test-env ctest --test-dir $(BUILD)/asan --output-on-failure
	$(FUZZ_CTEST)
	$(PACKAGE_TEST)

clean:
	rm -rf $(BUILD)
