# Two commands do all set-up on a fresh machine:
#   make run    builds the application (release) and starts it
#   make test   builds the test build (ASan + UBSan) and runs every test
BUILD ?= build
CMAKE_FLAGS ?=

.PHONY: run test release asan demo deps test-deps clean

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

asan: test-deps
	cmake -S . -B $(BUILD)/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DDZ_SANITIZE=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD)/asan

test: asan
	scripts/with-test-env ctest --test-dir $(BUILD)/asan --output-on-failure

clean:
	rm -rf $(BUILD)
