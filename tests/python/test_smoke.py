def test_module_imports():
    import zorva._interchange_native as native

    assert native.__name__ == "zorva._interchange_native"
