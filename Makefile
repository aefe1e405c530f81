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

asan: test-deps
	cmake -S . -B $(BUILD)/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DDZ_SANITIZE=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD)/asan

test: asan
	scripts/with-test-env ctest --test-dir $(BUILD)/asan --output-on-failure

clean:
	rm -rf $(BUILD)
