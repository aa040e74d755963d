// A small abstract object: one opaque pointer, set at construction or later,
// for whoever implements its one operation. Nothing in the library derives
// from it yet.
#pragma once

class CIOObject {
public:
    CIOObject() = default;
    explicit CIOObject(void* object) : m_object(object) {}
    virtual ~CIOObject() = default;

    void SetObject(void* object) { m_object = object; }
    void* GetObject() const { return m_object; }

    virtual int HandleIO() = 0;

private:
    void* m_object = nullptr;
};
