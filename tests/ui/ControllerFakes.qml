import QtQuick
import BeamupTest

// The controller's views as stand-ins that show the values a test writes, and `view`, which reads
// and writes any of their values by name as if they were one object. `calls` lists the
// operations called on any of them, in order, as [name, arguments…].
QtObject {
    id: fakes

    property FakeHomeView home: FakeHomeView {}
    property FakeDevicesView devices: FakeDevicesView {}
    property FakePreviewView preview: FakePreviewView {}
    property FakeChoicesView choices: FakeChoicesView {}
    property FakeDestinationsView destinations: FakeDestinationsView {}
    property FakeBroadcastView broadcast: FakeBroadcastView {}

    property var calls: []

    readonly property var views: [home, devices, preview, choices, destinations, broadcast]
    readonly property var view: new Proxy({}, {
        get: (target, name) => {
            if (name === "calls")
                return fakes.calls
            const owner = fakes._owner(name)
            return owner === undefined ? undefined : owner[name]
        },
        set: (target, name, value) => {
            fakes.set({ [name]: value })
            return true
        },
        has: (target, name) => fakes._owner(name) !== undefined,
    })

    // Writes each value to the view that shows it.
    function set(values) {
        for (const name in values) {
            const owner = _owner(name)
            if (owner === undefined)
                throw new Error("no view shows " + name)
            owner[name] = values[name]
        }
    }

    function _owner(name) {
        return views.find(view => typeof name === "string" && name in view)
    }

    Component.onCompleted: {
        for (const view of views) {
            if (view.called)
                view.called.connect(call => fakes.calls = fakes.calls.concat([call]))
        }
    }
}
