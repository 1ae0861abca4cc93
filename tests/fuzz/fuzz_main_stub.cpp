// libFuzzer supplies main; the target lives in halvex_fuzz_target.
