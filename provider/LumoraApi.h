#pragma once
// liblumora.so is built with hidden visibility; only what carries LUMORA_API is its
// interface. The static tw_provider that tests link sees everything either way.
#define LUMORA_API __attribute__((visibility("default")))
