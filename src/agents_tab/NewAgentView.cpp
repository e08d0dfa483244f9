#include "agents_tab/NewAgentView.h"

NewAgentView::NewAgentView(Callbacks callbacks, QWidget* parent)
    : QWidget(parent)
    , m_callbacks(std::move(callbacks))
{
}

NewAgentView::~NewAgentView() = default;
